// Records from an X server (its own Xvfb of 1920 x 1080 unless given one) at
// two areas, 554 x 376 and the whole screen, through the real recording loop
// and prints, for each: launches and saved frames per second,
// numbers left without a file, CPU seconds per recorded second (ours and the
// X server's), and the mean cost of one capture beside a bare MIT-SHM grab
// plus a plain file write of the same bytes, measured in the same run. With
// ffmpeg installed it also records the whole screen with ffmpeg's x11grab
// into an uncompressed AVI for the same time, as a reference.
//
// Usage: capture_bench [--seconds S] [--xvfb :N]       starts its own Xvfb on :N (default :43)
//        capture_bench [--seconds S] --display :N [--server-pid P]   uses a running server
//
// Every frame written is read back and checked (size, depth, and the first
// and last ones' pixels against a direct copy); a failed check exits with status 1.

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/bitmap.h"
#include "platform/os/files.h"
#include "platform/screen/x11/x11_screen.h"
#include "recording/capture_frame.h"
#include "recording/frame_folder.h"
#include "recording/recording_state.h"
#include "tools/cpu_time.h"
#include "tools/loop_recording.h"
#include "tools/report_text.h"

namespace tlvr {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Options {
  int seconds = 10;
  std::string display;  // a running server to use; empty: start Xvfb
  pid_t serverPid = 0;  // its process, for its CPU time
  std::string xvfb = ":43";
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--seconds") {
      options.seconds = std::max(1, std::atoi(value.c_str()));
    } else if (key == "--display") {
      options.display = value;
    } else if (key == "--server-pid") {
      options.serverPid = std::atoi(value.c_str());
    } else if (key == "--xvfb") {
      options.xvfb = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

using bench::ProcessCpuSeconds;
using bench::RecordResult;

// ---- A private X server -----------------------------------------------------

class PrivateXvfb {
 public:
  ~PrivateXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Starts Xvfb on `display` at 1920 x 1080 x 24 and waits until it answers.
  bool Start(const std::string& display, std::string& error) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        error = "Xvfb " + display + " did not start (is the display in use?)";
        return false;
      }
      if (X11Screen::Open(display.c_str())) return true;
    }
    error = "Xvfb " + display + " did not answer within 5 s";
    return false;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// ---- The reference: a bare MIT-SHM grab and a plain write --------------------

// One connection and one shared segment, as small as a grab can be.
class BareGrab {
 public:
  BareGrab(const std::string& display, size_t bytes) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    shmid_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    data_ = static_cast<uint8_t*>(shmat(shmid_, nullptr, 0));
    segment_ = xcb_generate_id(connection_);
    std::free(
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, shmid_, 0)));
    shmctl(shmid_, IPC_RMID, nullptr);
  }
  ~BareGrab() {
    xcb_shm_detach(connection_, segment_);
    shmdt(data_);
    xcb_disconnect(connection_);
  }
  bool Grab(const TRect& area) {
    auto cookie = xcb_shm_get_image(connection_, root_, area.Left, area.Top, area.Width(),
                                    area.Height(), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
    void* reply = xcb_shm_get_image_reply(connection_, cookie, nullptr);
    std::free(reply);
    return reply != nullptr;
  }
  const uint8_t* Data() const { return data_; }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
  int shmid_;
  uint8_t* data_;
  xcb_shm_seg_t segment_;
};

bool PlainWrite(const std::string& path, const uint8_t* data, size_t bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  const bool ok = write(fd, data, bytes) == static_cast<ssize_t>(bytes);
  return close(fd) == 0 && ok;
}

struct UnitCost {
  double captureMs = 0;    // CaptureFrame: copy + BMP save
  double copyMs = 0;       // X11Screen::Copy alone (grab, flip, make opaque)
  double grabMs = 0;       // bare MIT-SHM grab
  double writeMs = 0;      // plain write of the same number of bytes
  double keptWriteMs = 0;  // the same, into files kept until the end
};

// A recording keeps every frame until the build, so each one lands in page
// cache memory that was not just freed. Here (a virtual machine that hands
// freed memory back to its host within seconds) the first touch of such
// memory costs far more than the copy itself. This measures plain writes
// that keep their files, after a pause long enough for memory freed by
// the rounds before to be handed back, as it is during a recording.
double KeptWriteMs(const std::string& folder, const uint8_t* data, size_t bytes, int rounds) {
  std::this_thread::sleep_for(std::chrono::seconds(4));
  double total = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    PlainWrite(folder + "/kept" + std::to_string(i), data, bytes);
    total += Ms(Clock::now() - start);
  }
  for (int i = 0; i < rounds; ++i) DeleteFile(folder + "/kept" + std::to_string(i));
  return total / rounds;
}

// Alternates captures and bare grab+writes, each into a new file that is
// removed (untimed) before the next round.
UnitCost MeasureUnitCost(const TRect& area, ScreenSource& screen, const std::string& display,
                         const std::string& folder, int rounds) {
  const size_t fileBytes = 54 + Bitmap::Stride(area.Width(), 32) * area.Height();
  BareGrab bare(display, fileBytes);
  // Each capture's file is looked at below; what went wrong is not read.
  CaptureProblems problems;
  const CaptureSetup setup{area, folder, &screen, &problems, nullptr};
  const std::string plainFile = folder + "/plain.bin";
  UnitCost total;
  Bitmap copy;
  for (int i = -3; i < rounds; ++i) {  // three rounds to warm up
    auto t0 = Clock::now();
    const int32_t n = i + 4;
    CaptureFrame(setup, n);
    auto t1 = Clock::now();
    bare.Grab(area);
    auto t2 = Clock::now();
    PlainWrite(plainFile, bare.Data(), fileBytes);
    auto t3 = Clock::now();
    screen.Copy(area, copy);
    auto t4 = Clock::now();
    DeleteFile(FrameFileName(folder, n));
    DeleteFile(plainFile);
    if (i < 0) continue;
    total.captureMs += Ms(t1 - t0);
    total.grabMs += Ms(t2 - t1);
    total.writeMs += Ms(t3 - t2);
    total.copyMs += Ms(t4 - t3);
  }
  return {total.captureMs / rounds, total.copyMs / rounds, total.grabMs / rounds,
          total.writeMs / rounds, KeptWriteMs(folder, bare.Data(), fileBytes, rounds)};
}

// ---- ffmpeg as a reference ----------------------------------------------------

struct FfmpegResult {
  bool ran = false;
  double seconds = 0;
  double cpu = 0;
  double serverCpu = -1;
  double frames = 0;
};

FfmpegResult RunFfmpeg(const std::string& display, const TRect& screen, pid_t serverPid,
                       int seconds, const std::string& folder) {
  FfmpegResult result;
  if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) return result;
  const std::string out = folder + "/ffmpeg.avi";
  const std::string time = std::to_string(seconds);
  const std::string size = std::to_string(screen.Width()) + "x" + std::to_string(screen.Height());
  const double server0 = ProcessCpuSeconds(serverPid);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its complaint that bgr0 in AVI is unusual is not what is measured here.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execlp("ffmpeg", "ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "x11grab", "-framerate", "30",
           "-video_size", size.c_str(), "-i", display.c_str(), "-t", time.c_str(), "-c:v",
           "rawvideo", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (serverPid > 0) result.serverCpu = ProcessCpuSeconds(serverPid) - server0;
  result.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
  std::error_code ignored;
  const auto bytes = std::filesystem::file_size(out, ignored);
  result.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !ignored;
  result.frames =
      result.ran ? static_cast<double>(bytes) / (4.0 * screen.Width() * screen.Height()) : 0;
  std::filesystem::remove(out, ignored);  // 2.4 GB not worth keeping
  return result;
}

// ---- Report ---------------------------------------------------------------------

using bench::Fixed;
using bench::SizeText;

void PrintCostRow(const TRect& area, const UnitCost& c) {
  const double bare = c.grabMs + c.writeMs;
  std::printf("%-10s %9s %9s %9s %9s %9s %7s %11s\n", SizeText(area).c_str(),
              Fixed(c.captureMs, 3).c_str(), Fixed(c.copyMs, 3).c_str(), Fixed(c.grabMs, 3).c_str(),
              Fixed(c.writeMs, 3).c_str(), Fixed(bare, 3).c_str(),
              Fixed(c.captureMs / bare, 2).c_str(), Fixed(c.keptWriteMs, 3).c_str());
}

struct AreaOutcome {
  TRect area;
  RecordResult record;
  UnitCost cost;
};

const char* YesNo(bool value) {
  return value ? "yes" : "NO";
}

// Prints the output checks and the targets; 1 when a frame check failed.
int Verdict(const std::vector<AreaOutcome>& outcomes, const FfmpegResult& ffmpeg) {
  int status = 0;
  std::printf("\nchecks and targets:\n");
  for (const AreaOutcome& o : outcomes) {
    const RecordResult& r = o.record;
    std::printf("  %dx%d: frames read back right: %s%s%s\n", o.area.Width(), o.area.Height(),
                YesNo(r.checkError.empty()), r.checkError.empty() ? "" : " - ",
                r.checkError.c_str());
    if (!r.checkError.empty()) status = 1;
    std::printf(
        "    >= 29.5 frames saved/s, none missing: %s; no launch gap < 33 ms: %s; "
        "capture within 1.5x of grab+write: %s\n",
        YesNo(r.saved / r.seconds >= 29.5 && r.saved == r.launches), YesNo(r.minGapMs >= 33.0),
        YesNo(o.cost.captureMs <= 1.5 * (o.cost.grabMs + o.cost.writeMs)));
  }
  if (ffmpeg.ran && !outcomes.empty()) {
    const RecordResult& full = outcomes.back().record;
    const double ours = full.ownCpu / full.seconds, theirs = ffmpeg.cpu / ffmpeg.seconds;
    std::printf("  full screen CPU/s at most half of ffmpeg's: %s (%.3f vs %.3f)",
                YesNo(ours <= theirs / 2), ours, theirs);
    if (full.serverCpu >= 0 && ffmpeg.serverCpu >= 0) {
      const double oursAll = ours + full.serverCpu / full.seconds;
      const double theirsAll = theirs + ffmpeg.serverCpu / ffmpeg.seconds;
      std::printf("; with the X server: %s (%.3f vs %.3f)", YesNo(oursAll <= theirsAll / 2),
                  oursAll, theirsAll);
    }
    std::printf("\n");
  }
  return status;
}

int Run(const Options& options) {
  PrivateXvfb xvfb;
  std::string display = options.display;
  pid_t serverPid = options.serverPid;
  std::string error;
  if (display.empty()) {
    display = options.xvfb;
    if (!xvfb.Start(display, error)) {
      std::fprintf(stderr, "capture_bench: %s\n", error.c_str());
      return 2;
    }
    serverPid = xvfb.Pid();
  }
  auto screen = X11Screen::Open(display.c_str(), &error);
  if (!screen) {
    std::fprintf(stderr, "capture_bench: %s\n", error.c_str());
    return 2;
  }
  const std::string folder = ExecutableDirectory() + "capture_bench_frames";
  std::error_code ignored;                       // a folder that was not there needs no removing
  std::filesystem::remove_all(folder, ignored);  // frames of an interrupted run would count
  ForceDirectories(folder);
  std::printf("display %s (%dx%d, %s), %d s per area, frames in %s\n", display.c_str(),
              screen->ScreenWidth(), screen->ScreenHeight(),
              screen->UsesSharedMemory() ? "MIT-SHM" : "no MIT-SHM", options.seconds,
              folder.c_str());

  std::vector<AreaOutcome> outcomes;
  for (const TRect area : {TRect{683, 352, 683 + 554, 352 + 376},
                           TRect{0, 0, screen->ScreenWidth(), screen->ScreenHeight()}}) {
    AreaOutcome o{area,
                  bench::Record(area, *screen, folder, options.seconds,
                                [serverPid] { return ProcessCpuSeconds(serverPid); }),
                  {}};
    bench::CheckFrames(area, *screen, folder, o.record);
    o.cost = MeasureUnitCost(area, *screen, display, folder, 60);
    outcomes.push_back(o);
  }
  const FfmpegResult ffmpeg =
      RunFfmpeg(display, outcomes.back().area, serverPid, options.seconds, folder);
  std::filesystem::remove_all(folder, ignored);  // a leftover is harmless: the next run clears it

  std::printf("\nrecording through the loop, %d s per area (rates per recorded second)\n",
              options.seconds);
  bench::PrintRecordHeader("X CPU s/s");
  for (const AreaOutcome& o : outcomes) bench::PrintRecordRow(o.area, o.record);
  std::printf(
      "\none capture after another, mean of 60 (ms); reference: bare MIT-SHM grab + "
      "plain write of the same bytes\n");
  std::printf("%-10s %9s %9s %9s %9s %9s %7s %11s\n", "area", "capture", "(copy)", "bare grab",
              "write", "grab+wri", "ratio", "kept write");
  for (const AreaOutcome& o : outcomes) PrintCostRow(o.area, o.cost);
  if (ffmpeg.ran) {
    std::printf("\nreference: ffmpeg -f x11grab -framerate 30 -video_size %s -c:v rawvideo, %d s\n",
                SizeText(outcomes.back().area).c_str(), options.seconds);
    std::printf("  ffmpeg: %s frames/s, CPU %s s/s (%s ms per frame), X CPU %s s/s\n",
                Fixed(ffmpeg.frames / ffmpeg.seconds, 2).c_str(),
                Fixed(ffmpeg.cpu / ffmpeg.seconds, 3).c_str(),
                Fixed(1e3 * ffmpeg.cpu / std::max(1.0, ffmpeg.frames), 2).c_str(),
                Fixed(ffmpeg.serverCpu < 0 ? -1 : ffmpeg.serverCpu / ffmpeg.seconds, 3).c_str());
    const RecordResult& full = outcomes.back().record;
    std::printf("  ours:   %s frames/s, CPU %s s/s (%s ms per frame), X CPU %s s/s\n",
                Fixed(full.saved / full.seconds, 2).c_str(),
                Fixed(full.ownCpu / full.seconds, 3).c_str(),
                Fixed(1e3 * full.ownCpu / std::max(1, full.saved), 2).c_str(),
                Fixed(full.serverCpu < 0 ? -1 : full.serverCpu / full.seconds, 3).c_str());
  } else {
    std::printf("ffmpeg x11grab: not run (ffmpeg missing or failed)\n");
  }
  return Verdict(outcomes, ffmpeg);
}

}  // namespace
}  // namespace tlvr

int main(int argc, char** argv) {
  tlvr::Options options;
  if (!tlvr::ParseOptions(argc, argv, options)) {
    std::fprintf(
        stderr, "usage: capture_bench [--seconds S] [--xvfb :N | --display :N [--server-pid P]]\n");
    return 2;
  }
  return tlvr::Run(options);
}
