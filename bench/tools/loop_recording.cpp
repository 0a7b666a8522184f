/*
 * Drives the real recording loop for a fixed time and measures what it costs, then checks the
 * frame files it left. Record runs the loop on a thread of its own and hands it a launcher that
 * times each capture on the default pool; the figures gather in a mutex-guarded log and end up in
 * a RecordResult. CheckFrames must come after Record, since it walks the frame numbers from 1 to
 * `launches`, and it deletes the files as it goes. PrintRecordRow then turns the totals into
 * rates.
 */
#include "tools/loop_recording.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/image/bitmap.h"
#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
#include "platform/os/thread_pool.h"
#include "recording/capture_area.h"
#include "recording/frame_folder.h"
#include "recording/recording_loop.h"
#include "recording/recording_state.h"
#include "tools/cpu_time.h"
#include "tools/report_text.h"

namespace tlvr::bench {

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A window whose capture area is `area`.
WindowGeometry WindowOver(const TRect& area) {
  // The client area is larger than the capture area by a 6-pixel frame and the panel: 640 x 480
  // gives 732 x 486.
  WindowGeometry window;
  window.left = area.Left - 2;
  window.top = area.Top - 2;
  window.panelWidth = 86;
  window.clientWidth = area.Width() + 6 + window.panelWidth;
  window.clientHeight = area.Height() + 6;
  return window;
}

// What the launcher sees of the captures it runs.
struct LaunchLog {
  std::mutex mutex;  // guards every field
  std::vector<Clock::time_point> launches;
  double wallMs = 0;
  double cpuMs = 0;
  std::set<std::thread::id> threads;

  // Runs `task` on the default pool, timing it.
  void Launch(std::function<void()> task) {
    {
      // Noted before the task is queued, so gaps between launches leave out any wait for a pool
      // thread. The lock ends before Run because the task takes the same mutex.
      std::lock_guard lock(mutex);
      launches.push_back(Clock::now());
    }
    DefaultThreadPool().Run([this, task = std::move(task)] {
      const auto start = Clock::now();
      const double cpu = ThreadCpuMs();
      task();
      // Locked only once the capture is done, so that captures can overlap.
      std::lock_guard lock(mutex);
      wallMs += Ms(Clock::now() - start);
      cpuMs += ThreadCpuMs() - cpu;
      threads.insert(std::this_thread::get_id());
    });
  }
};

}  // namespace

RecordResult Record(const TRect& area, ScreenSource& screen, const std::string& folder, int seconds,
                    const ServerCpu& serverCpu) {
  LaunchLog log;
  LoopSetup setup;  // the real clock and sleep, the default problem record
  setup.window = WindowOver(area);
  setup.folder = folder;
  setup.screen = &screen;
  setup.launch = [&log](std::function<void()> task) { log.Launch(std::move(task)); };
  RecordResult result;
  // An empty `serverCpu` gives -1 too, which skips the second reading below.
  const double cpu0 = OwnCpuSeconds(), server0 = serverCpu ? serverCpu() : -1;
  const long faults0 = OwnPageFaults();
  const auto start = Clock::now();
  // Raised before the thread starts, so the loop cannot find it still false.
  Recording = true;
  std::thread loop([&] { RecordingLoop(setup); });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Recording = false;
  // Taken before the join, so the wait for late captures does not lower the rates.
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Join first, so that nothing more is launched, then drain: the tasks write to `log`, which
  // lives on this stack frame. The CPU and fault readings after it include captures that finished
  // late.
  loop.join();
  DefaultThreadPool().Drain();
  result.ownCpu = OwnCpuSeconds() - cpu0;
  result.pageFaults = OwnPageFaults() - faults0;
  if (server0 >= 0) result.serverCpu = serverCpu() - server0;
  result.launches = TotalFrames.load();
  std::lock_guard lock(log.mutex);
  // With fewer than two launches the gap keeps its initial 1e9.
  for (size_t i = 1; i < log.launches.size(); ++i) {
    result.minGapMs = std::min(result.minGapMs, Ms(log.launches[i] - log.launches[i - 1]));
  }
  if (log.launches.size() != static_cast<size_t>(result.launches)) {
    result.checkError = "launches and frame numbers differ";
  }
  result.captureWallMs = log.wallMs / std::max(1, result.launches);
  result.captureCpuMs = log.cpuMs / std::max(1, result.launches);
  result.poolThreads = log.threads.size();
  return result;
}

void CheckFrames(const TRect& area, ScreenSource& screen, const std::string& folder,
                 RecordResult& result) {
  Bitmap direct, frame;
  // A failed copy fills `checkError`, which turns off the comparisons below while files are still
  // counted and removed.
  if (const CopyResult copied = screen.Copy(area, direct); !copied) {
    result.checkError = "direct copy failed: " + copied.reason;
  }
  for (int32_t n = 1; n <= result.launches; ++n) {
    const std::string path = FrameFileName(folder, n);
    // A missing file is no fault here; it shows up in the "no file" column as launches minus
    // saved.
    if (!FileExists(path)) continue;
    ++result.saved;
    std::string error;
    if (!result.checkError.empty()) {
      // The first fault is the one reported; the rest are only counted.
    } else if (!LoadBmp(path, frame, &error)) {
      result.checkError = error;
    } else if (frame.Width() != area.Width() || frame.Height() != area.Height() ||
               frame.BitsPerPixel() != 32) {
      // Tested before the pixels, as the byte comparison needs images of equal size.
      result.checkError = path + " has the wrong size";
    } else if ((n == 1 || n == result.launches) &&
               (direct.ImageBytes() != frame.ImageBytes() ||
                std::memcmp(frame.Bits(), direct.Bits(), direct.ImageBytes()) != 0)) {
      result.checkError = path + " differs from the screen";
    }
    DeleteFile(path);
  }
}

void PrintRecordHeader(const char* serverColumn) {
  std::printf("%-10s %9s %8s %8s %8s %9s %9s %9s %7s %7s %7s\n", "area", "launch/s", "saved/s",
              "no file", "CPU s/s", serverColumn, "capt wall", "capt CPU", "threads", "min gap",
              "faults");
}

void PrintRecordRow(const TRect& area, const RecordResult& r) {
  // An unmeasured server stays at -1 instead of being divided into, say, -0.1 over 10 s. Faults
  // are per launch in whole numbers: 250 over 100 launches print as 2.
  std::printf("%-10s %9s %8s %8d %8s %9s %9s %9s %7zu %7s %7ld\n", SizeText(area).c_str(),
              Fixed(r.launches / r.seconds, 2).c_str(), Fixed(r.saved / r.seconds, 2).c_str(),
              r.launches - r.saved, Fixed(r.ownCpu / r.seconds, 3).c_str(),
              Fixed(r.serverCpu < 0 ? -1 : r.serverCpu / r.seconds, 3).c_str(),
              Fixed(r.captureWallMs, 3).c_str(), Fixed(r.captureCpuMs, 3).c_str(), r.poolThreads,
              Fixed(r.minGapMs, 1).c_str(), r.pageFaults / std::max(1, r.launches));
}

}  // namespace tlvr::bench
