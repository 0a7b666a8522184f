#include "recording_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "movie/build/movie_build.h"
#include "movie/live/movie_recording.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"
#include "recording/recorder.h"
#include "recording/recording_state.h"
#include "tools/cpu_time.h"
#include "tools/page_cache.h"

namespace tlvr::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kPanelWidth = 86;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

WindowGeometry WindowOver(const AreaSize& area) {
  WindowGeometry window;
  window.left = kAreaLeft - 2;
  window.top = kAreaTop - 2;
  window.panelWidth = kPanelWidth;
  window.clientWidth = area.width + 6 + kPanelWidth;
  window.clientHeight = area.height + 6;
  return window;
}

// The frame files in a folder, and the bytes of every file there (frames
// still being saved included).
struct FolderUse {
  int32_t frames = 0;
  uint64_t bytes = 0;
};

FolderUse FolderUseOf(const std::string& folder) {
  FolderUse use;
  std::error_code error;
  for (fs::directory_iterator entry(PathOf(folder), error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code sizeError;
    const uintmax_t size = entry->file_size(sizeError);
    if (sizeError) continue;  // saved under its final name, or deleted, meanwhile
    use.bytes += size;
    if (FrameNumberOf(Utf8Of(entry->path().filename())) > 0) ++use.frames;
  }
  return use;
}

uint64_t FileBytes(const std::string& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(PathOf(path), error);
  return error ? 0 : size;
}

uint64_t DiskCapBytes(const std::string& folder, double capGiB) {
  std::error_code error;
  const fs::space_info space = fs::space(PathOf(folder), error);
  const double spare =
      error ? capGiB * kGiB : (static_cast<double>(space.available) - 4 * kGiB) / 2;
  return static_cast<uint64_t>(std::max(std::min(capGiB * kGiB, spare), 0.0));
}

// Watches the frame folder from the start to the summary: its peak, and
// the disk, stopping the recording before the folder and the movie fill
// it. Its own CPU time is told apart from the recording's.
class FolderWatch {
 public:
  FolderWatch(std::string folder, std::string movie, uint64_t capBytes)
      : folder_(std::move(folder)), movie_(std::move(movie)), capBytes_(capBytes) {
    thread_ = std::thread([this] { Run(); });
  }
  ~FolderWatch() { Stop(); }

  void Stop() {
    watching_ = false;
    if (thread_.joinable()) thread_.join();
  }
  bool Cut() const { return cut_; }
  // After Stop.
  FolderUse Peak() const { return peak_; }
  double CpuSeconds() const { return cpuMs_ / 1e3; }

 private:
  void Run() {
    const double cpu = ThreadCpuMs();
    while (watching_) {
      const FolderUse use = FolderUseOf(folder_);
      peak_.frames = std::max(peak_.frames, use.frames);
      peak_.bytes = std::max(peak_.bytes, use.bytes);
      if (!cut_ && use.bytes + FileBytes(movie_) > capBytes_) cut_ = StopRecording();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cpuMs_ = ThreadCpuMs() - cpu;
  }

  const std::string folder_, movie_;
  const uint64_t capBytes_;
  std::atomic<bool> watching_{true};
  std::atomic<bool> cut_{false};
  FolderUse peak_;    // the thread's until it ends
  double cpuMs_ = 0;  // set as the thread ends
  std::thread thread_;
};

bool Start(const WindowGeometry& window, const RecordSetup& setup) {
  const StartCheck check = PrepareRecording(CaptureArea(window), setup.pointer);
  if (!check.pointerProblem.empty()) {
    std::fprintf(stderr, "no pointer in the frames: %s\n", check.pointerProblem.c_str());
  }
  std::string error = check.problem;
  const bool started =
      check &&
      (setup.way == Way::Live ? StartMovieRecording(window, setup.movie, setup.compress, &error)
                              : StartRecording(window, &error));
  if (!started) std::fprintf(stderr, "cannot record: %s\n", error.c_str());
  return started;
}

void WaitWhileRecording(int seconds, const FolderWatch& watch) {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end && !watch.Cut()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// What the stop came to: its time and the summary; no summary when the
// build never showed one.
struct Stopped {
  double seconds = -1;
  std::string summary;
};

Stopped StopAndBuild(const RecordSetup& setup) {
  Stopped stopped;
  Clock::time_point shownAt;
  BuildWindow window;
  window.showProgress = [](int32_t) {};
  window.setProgress = [](int32_t) {};
  window.hideProgress = [] {};
  window.processMessages = [] {};
  window.showMessage = [&](const std::string& text) {
    shownAt = Clock::now();
    stopped.summary = text;
  };
  window.compress = setup.compress;
  window.fileName = setup.movie;
  const Clock::time_point stop = Clock::now();
  BuildMovie(window);
  if (!stopped.summary.empty())
    stopped.seconds = std::chrono::duration<double>(shownAt - stop).count();
  return stopped;
}

// A line of the summary that the lost-frame columns count already.
bool Counted(const std::string& line) {
  return line.find(" skipped: ") != std::string::npos ||
         line.find(" could not be saved: ") != std::string::npos ||
         line.find(" could not be copied from the screen: ") != std::string::npos;
}

// The summary's lines after the first ("Frames: N Tempo gasto:S") that the
// table does not show otherwise, as notes.
void NoteSummary(const std::string& summary, RecordFigures& figures) {
  size_t start = summary.find('\n');
  while (start != std::string::npos) {
    const size_t end = summary.find('\n', start + 1);
    const std::string line = summary.substr(start + 1, end - start - 1);
    if (!Counted(line)) AddNote(figures, "summary: " + line);
    start = end;
  }
}

void CountFrames(RecordFigures& figures) {
  const CaptureProblems::Report problems = RecordingProblems().Read();
  const double recorded = static_cast<double>(RecordedTime().count()) / 1000.0;
  const int32_t saved = TotalFrames.load() - problems.uncopied - problems.unsaved -
                        problems.failed - problems.calledOff;
  figures.recordedSeconds = recorded;
  figures.savedPerSecond = recorded > 0 ? saved / recorded : -1;
  figures.skipped = problems.skipped;
  figures.unsaved = problems.unsaved;
  figures.uncopied = problems.uncopied;
  if (problems.skipped > 0) AddNote(figures, "skipped because " + problems.skippedReason);
}

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

AreaSize LargestArea(const AreaSize& screen) {
  // Right of the area: the 4-pixel frame, the panel and 2 pixels of
  // screen; below it: the frame and 2 pixels of screen.
  return {screen.width - kAreaLeft - 4 - kPanelWidth - 2, screen.height - kAreaTop - 4 - 2};
}

RecordFigures RecordHere(const RecordSetup& setup) {
  RecordFigures figures;
  const WindowGeometry window = WindowOver(setup.area);
  if (!Start(window, setup)) return figures;
  FolderWatch watch(GetPath(), setup.movie, DiskCapBytes(GetPath(), setup.diskCapGiB));
  WaitWhileRecording(setup.seconds, watch);
  if (setup.coldMovie) AddNote(figures, "before the stop: " + DropFromPageCache(setup.movie));
  const Stopped stopped = StopAndBuild(setup);
  watch.Stop();
  const double cpu = OwnCpuSeconds() - watch.CpuSeconds();
  CountFrames(figures);
  NoteSummary(stopped.summary, figures);
  figures.stopToSummary = stopped.seconds;
  figures.peakFolderFrames = watch.Peak().frames;
  figures.peakFolderMiB = static_cast<double>(watch.Peak().bytes) / (1 << 20);
  figures.cpuPerSecond = figures.recordedSeconds > 0 ? cpu / figures.recordedSeconds : -1;
  figures.peakMiB = PeakResidentMiB();
  figures.cutShort = watch.Cut();
  figures.ok = !stopped.summary.empty() && FileBytes(setup.movie) > 0;
  return figures;
}

}  // namespace tlvr::bench
