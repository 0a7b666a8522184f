// A recording as the user makes it, from "Iniciar" to the summary, on the
// X server in DISPLAY (a 1920 x 1080 screen: run it through
// bench/movie/record_bench.sh, which starts one): for each area, codec and
// length, the time from "Parar" to the summary, the frame folder's peak
// size, the frames saved a second and those lost, the CPU per recorded
// second and the peak memory. Each recording runs in a process of its own.
//
// Beside it, in the same run: the same recording the way the program made
// movies before it wrote them while recording (frame files only, the movie
// built from them at "Parar"), and ffmpeg recording the same area live with
// x11grab into an all-intra Xvid AVI at the same quantizer.
//
// Usage: record_bench [seconds of the short recordings (10)] [of the long ones (60)] [area, e.g.
//        1822x1040 (both)]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "movie/movie_build.h"
#include "movie/movie_recording.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"
#include "recording/recorder.h"
#include "recording/recording_state.h"

namespace fs = std::filesystem;
using namespace tlvr;

namespace {

struct Area {
  const char* name;
  int32_t width, height;
};
// The designed window's area, and the largest the 1920 x 1080 screen leaves
// under a window just inside it.
constexpr Area kAreas[] = {{"554x376", 554, 376}, {"1822x1040", 1822, 1040}};
constexpr int32_t kPanel = 86;

enum class Way { Live, FilesThenBuild };

// What one recording came to, as its process reports it.
struct Figures {
  double stopToSummary = 0;  // s, from lowering Recording to the summary
  double peakFolderMiB = 0;
  double savedPerSecond = 0;
  int32_t lost = 0;         // skipped, unsaved or uncopied
  double cpuPerSecond = 0;  // CPU s per recorded s, recording and build
  double peakMiB = 0;
  bool ok = false;
};

uint64_t FolderBytes(const std::string& folder) {
  uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(PathOf(folder), error)) {
    std::error_code sizeError;
    const uintmax_t size = entry.file_size(sizeError);
    if (!sizeError) bytes += size;
  }
  return bytes;
}

BuildWindow QuietWindow(const std::string& movie, bool compress, std::string& message,
                        std::chrono::steady_clock::time_point& shownAt) {
  BuildWindow window;
  window.showProgress = [](int32_t) {};
  window.setProgress = [](int32_t) {};
  window.hideProgress = [] {};
  window.processMessages = [] {};
  window.showMessage = [&](const std::string& text) {
    shownAt = std::chrono::steady_clock::now();
    message = text;
  };
  window.compress = compress;
  window.fileName = movie;
  return window;
}

// One recording, in this process; fills `figures`.
void RecordOnce(const Area& area, bool compress, int seconds, Way way, const std::string& movie,
                Figures& figures) {
  // The area starts 2 pixels inside the client area, at (6, 34).
  const WindowGeometry window{4, 32, area.width + kPanel + 6, area.height + 6, kPanel, 0, 0, 0};
  std::string error;
  if (!PrepareRecording(CaptureArea(window))) return;
  const bool started = way == Way::Live ? StartMovieRecording(window, movie, compress, &error)
                                        : StartRecording(window, &error);
  if (!started) {
    std::fprintf(stderr, "cannot record: %s\n", error.c_str());
    return;
  }
  std::atomic<bool> watching{true};
  uint64_t peak = 0;
  std::thread watcher([&] {
    while (watching) {
      peak = std::max(peak, FolderBytes(GetPath()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::string message;
  std::chrono::steady_clock::time_point shownAt;
  const auto stop = std::chrono::steady_clock::now();
  BuildMovie(QuietWindow(movie, compress, message, shownAt));
  watching = false;
  watcher.join();

  const CaptureProblems::Report problems = RecordingProblems().Read();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const double recorded = static_cast<double>(RecordedTime().count()) / 1000.0;
  figures.stopToSummary = std::chrono::duration<double>(shownAt - stop).count();
  figures.peakFolderMiB = static_cast<double>(peak) / (1 << 20);
  figures.savedPerSecond = (TotalFrames.load() - problems.unsaved - problems.uncopied) / recorded;
  figures.lost = problems.skipped + problems.unsaved + problems.uncopied;
  figures.cpuPerSecond = cpu / recorded;
  figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  figures.ok = message.find('\n') == std::string::npos;
  if (!figures.ok) std::fprintf(stderr, "summary: %s\n", message.c_str());
}

// Runs `work` in a child process, which hands its figures back through a
// pipe, so that its memory and threads are its own.
template <typename Work>
Figures InChild(Work work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Figures figures;
    work(figures);
    (void)!write(fds[1], &figures, sizeof figures);
    _exit(0);
  }
  close(fds[1]);
  Figures figures;
  if (read(fds[0], &figures, sizeof figures) != sizeof figures) figures = {};
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figures;
}

// ffmpeg recording the area live into an all-intra Xvid AVI at quantizer 2.
Figures Ffmpeg(const Area& area, int seconds, const std::string& movie) {
  const char* display = std::getenv("DISPLAY");
  const std::string command =
      "exec ffmpeg -v error -y -f x11grab -framerate 30 -video_size " + std::to_string(area.width) +
      "x" + std::to_string(area.height) + " -i " + (display ? display : ":0") + "+6,34 -t " +
      std::to_string(seconds) + " -c:v libxvid -q:v 2 -g 1 -bf 0 " + movie + " </dev/null";
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Figures figures;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  figures.cpuPerSecond = cpu / seconds;
  figures.stopToSummary = std::max(wall - seconds, 0.0);
  figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  const std::string count =
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets"
      " -of csv=p=0 " +
      movie;
  if (FILE* pipe = popen(count.c_str(), "r")) {
    int frames = 0;
    if (fscanf(pipe, "%d", &frames) == 1) figures.savedPerSecond = double(frames) / seconds;
    pclose(pipe);
  }
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

void PrintRow(const char* who, const Area& area, const char* codec, int seconds, const Figures& f) {
  std::printf("%-22s %-9s %-4s %3d s  %6.2f s  %8.0f MiB  %5.1f  %5d  %5.2f  %7.0f MiB%s\n", who,
              area.name, codec, seconds, f.stopToSummary, f.peakFolderMiB, f.savedPerSecond, f.lost,
              f.cpuPerSecond, f.peakMiB, f.ok ? "" : "  (failed)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int shortSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int longSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const std::string onlyArea = argc > 3 ? argv[3] : "";
  const std::string scratch = fs::temp_directory_path().string() + "/tlvr-record-bench";
  fs::create_directories(scratch);
  const std::string movie = scratch + "/movie.avi";
  std::printf("%-22s %-9s %-4s %5s  %8s  %12s  %5s  %5s  %5s  %11s\n", "", "area", "", "length",
              "stop->sum", "peak folder", "fps", "lost", "cpu/s", "peak memory");
  for (const Area& area : kAreas) {
    if (!onlyArea.empty() && onlyArea != area.name) continue;
    for (const bool compress : {true, false}) {
      const char* codec = compress ? "xvid" : "DIB";
      for (const int seconds : {shortSeconds, longSeconds}) {
        PrintRow("written while recording", area, codec, seconds, InChild([&](Figures& f) {
                   RecordOnce(area, compress, seconds, Way::Live, movie, f);
                 }));
      }
      PrintRow("files, built at stop", area, codec, shortSeconds, InChild([&](Figures& f) {
                 RecordOnce(area, compress, shortSeconds, Way::FilesThenBuild, movie, f);
               }));
      if (compress)
        PrintRow("ffmpeg x11grab libxvid", area, codec, shortSeconds,
                 Ffmpeg(area, shortSeconds, scratch + "/ffmpeg.avi"));
      fs::remove(movie);
    }
  }
  fs::remove_all(scratch);
  return 0;
}
