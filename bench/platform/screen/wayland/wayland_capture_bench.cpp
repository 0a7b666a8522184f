// Records from a private headless sway (started as the tests start it, its
// output set to 1920 x 1080) at two areas, 554 x 376 and the whole output,
// through the real recording loop with the wlroots screen copy, and prints,
// for each: launches and saved frames per second, numbers left without a
// file, CPU seconds per recorded second (ours and sway's). As a reference,
// measured in the same run against the same sway, wf-recorder records the
// same area for the same time into an uncompressed AVI (rawvideo). It runs
// with -D, asking for every frame as we do: by default it waits for the
// screen to change, which a still headless output never does (it would
// record next to nothing, and not even end on SIGINT).
//
// Run through tests/support/portal_env.sh (a session bus and a PipeWire
// daemon of its own), it also records both areas through the ScreenCast
// portal: the tests' stand-in portal grants a 1920 x 1080 PipeWire stream
// sent about 30 times a second by the tests' producer, which runs in this
// process, so its CPU time counts as ours; the daemon's is given apart.
//
// Usage: wayland_capture_bench [--seconds S]
//        sh tests/support/portal_env.sh wayland_capture_bench [--seconds S]
//
// Every frame written is read back and checked (size, depth, and the first
// and last ones' pixels against a direct copy); a failed check exits with
// status 1, a sway that cannot run here with status 2.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/files.h"
#include "platform/screen/portal/portal_screencast.h"
#include "platform/screen/wlroots/wlr_screencopy.h"
#include "support/fake_portal.h"
#include "support/headless_sway.h"
#include "support/media_tools.h"
#include "support/pipewire_producer.h"
#include "tools/cpu_time.h"
#include "tools/loop_recording.h"
#include "tools/report_text.h"

namespace tlvr {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HeadlessSway;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Options {
  int seconds = 10;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--seconds") {
      options.seconds = std::max(1, std::atoi(value.c_str()));
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

// ---- CPU time ---------------------------------------------------------------

using bench::OwnCpuSeconds;
using bench::ProcessCpuSeconds;

// The fixture keeps sway's process to itself; sway is the process started
// with the config file in its own folder, the one that holds its socket.
pid_t FindSwayPid(const HeadlessSway& sway) {
  const std::string config =
      std::filesystem::path(sway.Display()).parent_path().string() + "/config";
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.rfind("sway ", 0) == 0 && line.find(config) != std::string::npos) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

// ---- Recording through the real loop ------------------------------------------

using bench::CheckFrames;
using bench::Record;
using bench::RecordResult;

// The CPU seconds of process `pid` so far, for Record; none without a pid.
bench::ServerCpu CpuOf(pid_t pid) {
  if (pid <= 0) return {};
  return [pid] { return ProcessCpuSeconds(pid); };
}

// ---- wf-recorder as a reference -------------------------------------------------

struct WfResult {
  bool ran = false;
  std::string why;  // when it did not
  double seconds = 0;
  double cpu = 0;
  double swayCpu = -1;
  long frames = 0;
  int width = 0, height = 0;
  std::string pixelFormat;
};

// ffprobe's -count_frames view of the first video stream, as key=value pairs.
std::map<std::string, std::string> Probe(const std::string& file) {
  const testing::ToolResult run = testing::RunTool(
      {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=nb_read_frames,width,height,pix_fmt", "-of", "default=noprint_wrappers=1", file});
  std::map<std::string, std::string> values;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Runs wf-recorder on `area` for `seconds`, as we run (same user, same
// sway), and stops it with SIGINT as Ctrl+C would.
WfResult RunWfRecorder(const HeadlessSway& sway, pid_t swayPid, const TRect& area, int seconds,
                       const std::string& folder) {
  WfResult result;
  if (std::system("command -v wf-recorder > /dev/null 2>&1") != 0 ||
      std::system("command -v ffprobe > /dev/null 2>&1") != 0) {
    result.why = "wf-recorder or ffprobe missing";
    return result;
  }
  const std::string out = folder + "/wf-recorder.avi";
  const std::string log = folder + "/wf-recorder.log";
  std::error_code ignored;
  std::filesystem::remove(out, ignored);  // it would ask before overwriting
  const std::string geometry = std::to_string(area.Left) + "," + std::to_string(area.Top) + " " +
                               std::to_string(area.Width()) + "x" + std::to_string(area.Height());
  std::vector<std::string> args = {"wf-recorder", "-D",       "-g", geometry,
                                   "-c",          "rawvideo", "-f", out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Everything the child needs is made before fork(): we have threads.
  std::vector<std::string> environment = {"WAYLAND_DISPLAY=" + sway.Display()};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0) environment.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const double sway0 = ProcessCpuSeconds(swayPid);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(logFd, 1);
    dup2(logFd, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  kill(pid, SIGINT);
  int status = 0;
  rusage usage{};
  // It ends once the frame under way has come; one that never ends is killed.
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = wait4(pid, &status, WNOHANG, &usage) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
  }
  // From its start to the stop: its own start-up is part of what it costs.
  result.seconds = Seconds(Clock::now() - start);
  if (swayPid > 0) result.swayCpu = ProcessCpuSeconds(swayPid) - sway0;
  result.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
  const auto probed = Probe(out);
  if (!probed.count("nb_read_frames")) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    result.why = "no video from wf-recorder (exit " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                 "); its log ends: " + text.substr(text.size() > 300 ? text.size() - 300 : 0);
  } else {
    result.ran = true;
    result.frames = std::atol(probed.at("nb_read_frames").c_str());
    result.width = std::atoi(probed.count("width") ? probed.at("width").c_str() : "0");
    result.height = std::atoi(probed.count("height") ? probed.at("height").c_str() : "0");
    result.pixelFormat = probed.count("pix_fmt") ? probed.at("pix_fmt") : "?";
  }
  std::filesystem::remove(out, ignored);  // gigabytes not worth keeping
  std::filesystem::remove(log, ignored);
  return result;
}

// ---- The portal and PipeWire ------------------------------------------------------

struct PortalOutcome {
  std::string why;  // why it was not run
  pid_t daemonPid = 0;
  std::vector<std::pair<TRect, RecordResult>> records;
};

// Records each area through PortalScreencast, when there is a session bus
// and a PipeWire daemon to do it with.
PortalOutcome RecordThroughPortal(const std::vector<TRect>& areas, const std::string& folder,
                                  int seconds) {
  PortalOutcome outcome;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !runtime ||
      !std::filesystem::exists(std::string(runtime) + "/pipewire-0")) {
    outcome.why = "needs a session bus and PipeWire: run it through tests/support/portal_env.sh";
    return outcome;
  }
  if (const char* pid = std::getenv("TLVR_TEST_PIPEWIRE_PID")) outcome.daemonPid = std::atoi(pid);
  // The restore token goes to a folder of the run's, not the user's config.
  const std::string config = folder + "/config";
  ForceDirectories(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::string error;
  auto portal = testing::FakePortal::Start(&error);
  if (!portal) {
    outcome.why = "the stand-in portal did not start: " + error;
    return outcome;
  }
  auto producer =
      testing::PipeWireProducer::Start(1920, 1080, testing::PipeWireProducer::Order::BGRx, &error);
  if (!producer) {
    outcome.why = "the PipeWire producer did not start: " + error;
    return outcome;
  }
  portal->SetGrant({producer->Node(), 0, 0, 1920, 1080, 0, ""});
  auto screen = PortalScreencast::Open(&error);
  if (!screen) {
    outcome.why = "PortalScreencast::Open failed: " + error;
    return outcome;
  }
  for (const TRect& area : areas) {
    RecordResult r = Record(area, *screen, folder, seconds, CpuOf(outcome.daemonPid));
    CheckFrames(area, *screen, folder, r);
    outcome.records.emplace_back(area, r);
  }
  return outcome;
}

// ---- Report ---------------------------------------------------------------------

using bench::Fixed;
using bench::SizeText;

const char* YesNo(bool value) {
  return value ? "yes" : "NO";
}

struct AreaOutcome {
  TRect area;
  RecordResult record;
  WfResult wf;
};

void PrintOursRow(const TRect& area, const char* name, const RecordResult& r) {
  std::printf("%-10s %-16s %9s %8s %8d %9s %10s %12s\n", SizeText(area).c_str(), name,
              Fixed(r.launches / r.seconds, 2).c_str(), Fixed(r.saved / r.seconds, 2).c_str(),
              r.launches - r.saved, Fixed(r.ownCpu / r.seconds, 3).c_str(),
              Fixed(r.serverCpu < 0 ? -1 : r.serverCpu / r.seconds, 3).c_str(),
              Fixed(1e3 * r.ownCpu / std::max(1, r.saved), 2).c_str());
}

void PrintWfRow(const TRect& area, const char* name, const WfResult& w) {
  if (!w.ran) {
    std::printf("%-10s %-16s not run: %s\n", SizeText(area).c_str(), name, w.why.c_str());
    return;
  }
  std::printf("%-10s %-16s %9s %8s %8s %9s %10s %12s  (%dx%d %s)\n", SizeText(area).c_str(), name,
              "", Fixed(w.frames / w.seconds, 2).c_str(), "", Fixed(w.cpu / w.seconds, 3).c_str(),
              Fixed(w.swayCpu < 0 ? -1 : w.swayCpu / w.seconds, 3).c_str(),
              Fixed(1e3 * w.cpu / std::max(1L, w.frames), 2).c_str(), w.width, w.height,
              w.pixelFormat.c_str());
}

// Prints the output checks and the targets; 1 when a frame check failed.
int Verdict(const std::vector<AreaOutcome>& outcomes, const PortalOutcome& portal) {
  int status = 0;
  std::printf("\nchecks and targets:\n");
  for (const AreaOutcome& o : outcomes) {
    const RecordResult& r = o.record;
    std::printf("  %s: frames read back right: %s%s%s\n", SizeText(o.area).c_str(),
                YesNo(r.checkError.empty()), r.checkError.empty() ? "" : " - ",
                r.checkError.c_str());
    if (!r.checkError.empty()) status = 1;
    std::printf("    >= 29.5 frames saved/s: %s; none missing: %s\n",
                YesNo(r.saved / r.seconds >= 29.5), YesNo(r.saved == r.launches));
    const WfResult& w = o.wf;
    if (!w.ran) continue;
    std::printf("    wf-recorder's video is %dx%d: %s\n", w.width, w.height,
                YesNo(w.width == o.area.Width() && w.height == o.area.Height()));
    const double ours = r.ownCpu / r.seconds, theirs = w.cpu / w.seconds;
    std::printf("    CPU/s at most half of wf-recorder -D's: %s (%.3f vs %.3f)",
                YesNo(ours <= theirs / 2), ours, theirs);
    if (r.serverCpu >= 0 && w.swayCpu >= 0) {
      const double oursAll = ours + r.serverCpu / r.seconds;
      const double theirsAll = theirs + w.swayCpu / w.seconds;
      std::printf("; with sway: %s (%.3f vs %.3f)", YesNo(oursAll <= theirsAll / 2), oursAll,
                  theirsAll);
    }
    std::printf("\n");
    const double oursPerFrame = r.ownCpu / std::max(1, r.saved);
    const double theirsPerFrame = w.cpu / std::max(1L, w.frames);
    std::printf("    CPU per frame at most half of wf-recorder -D's: %s (%.2f vs %.2f ms)\n",
                YesNo(oursPerFrame <= theirsPerFrame / 2), 1e3 * oursPerFrame,
                1e3 * theirsPerFrame);
  }
  for (const auto& [area, r] : portal.records) {
    std::printf("  portal %s: frames read back right: %s%s%s\n", SizeText(area).c_str(),
                YesNo(r.checkError.empty()), r.checkError.empty() ? "" : " - ",
                r.checkError.c_str());
    if (!r.checkError.empty()) status = 1;
    std::printf("    >= 29.5 frames saved/s: %s; none missing: %s\n",
                YesNo(r.saved / r.seconds >= 29.5), YesNo(r.saved == r.launches));
  }
  return status;
}

int Run(const Options& options) {
  std::string whyNot;
  const auto sway = HeadlessSway::Start("", &whyNot);
  if (!sway) {
    std::fprintf(stderr, "wayland_capture_bench: sway cannot run here: %s\n", whyNot.c_str());
    return 2;
  }
  const TRect full{0, 0, 1920, 1080};
  if (std::string error = sway->Command("output HEADLESS-1 mode 1920x1080"); !error.empty()) {
    std::fprintf(stderr, "wayland_capture_bench: %s\n", error.c_str());
    return 2;
  }
  if (std::string error = sway->WaitUntilShown(full, false); !error.empty()) {
    std::fprintf(stderr, "wayland_capture_bench: the 1920x1080 output: %s\n", error.c_str());
    return 2;
  }
  const pid_t swayPid = FindSwayPid(*sway);
  std::string error;
  auto screen = WlrScreencopy::Open(sway->Display().c_str(), &error);
  if (!screen) {
    std::fprintf(stderr, "wayland_capture_bench: %s\n", error.c_str());
    return 2;
  }
  const std::string folder = ExecutableDirectory() + "wayland_capture_bench_frames";
  std::error_code ignored;                       // a folder that was not there needs no removing
  std::filesystem::remove_all(folder, ignored);  // frames of an interrupted run would count
  ForceDirectories(folder);
  std::printf(
      "headless sway (pid %d, software rendering), output 1920x1080, %d s per run, frames in %s\n",
      static_cast<int>(swayPid), options.seconds, folder.c_str());

  const std::vector<TRect> areas = {TRect{683, 352, 683 + 554, 352 + 376}, full};
  std::vector<AreaOutcome> outcomes;
  for (const TRect& area : areas) {
    AreaOutcome o{area, Record(area, *screen, folder, options.seconds, CpuOf(swayPid)), {}};
    CheckFrames(area, *screen, folder, o.record);
    o.wf = RunWfRecorder(*sway, swayPid, area, options.seconds, folder);
    outcomes.push_back(o);
  }
  const PortalOutcome portal = RecordThroughPortal(areas, folder, options.seconds);
  std::filesystem::remove_all(folder, ignored);  // a leftover is harmless: the next run clears it

  std::printf(
      "\nrecording %d s per run (rates per recorded second); reference: wf-recorder -D -c "
      "rawvideo into AVI, same area, same sway, stopped with SIGINT\n",
      options.seconds);
  std::printf("%-10s %-16s %9s %8s %8s %9s %10s %12s\n", "area", "recorder", "launch/s", "saved/s",
              "no file", "CPU s/s", "sway CPU/s", "CPU ms/frame");
  for (const AreaOutcome& o : outcomes) {
    PrintOursRow(o.area, "tlvr", o.record);
    PrintWfRow(o.area, "wf-recorder -D", o.wf);
  }
  if (portal.records.empty()) {
    std::printf("portal: not run (%s)\n", portal.why.c_str());
  } else {
    std::printf(
        "\nthe same through the ScreenCast portal (stand-in) and a 1920x1080 PipeWire stream "
        "of about 30 pictures/s; our CPU includes the producer's\n");
    std::printf("%-10s %-16s %9s %8s %8s %9s %10s %12s\n", "area", "recorder", "launch/s",
                "saved/s", "no file", "CPU s/s", "PW CPU/s", "CPU ms/frame");
    for (const auto& [area, r] : portal.records) PrintOursRow(area, "tlvr portal", r);
  }
  return Verdict(outcomes, portal);
}

}  // namespace
}  // namespace tlvr

int main(int argc, char** argv) {
  tlvr::Options options;
  if (!tlvr::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: wayland_capture_bench [--seconds S]\n");
    return 2;
  }
  return tlvr::Run(options);
}
