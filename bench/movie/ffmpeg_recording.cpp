#include "ffmpeg_recording.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace tlvr::bench {

namespace {

constexpr int32_t kFramesPerSecond = 30;  // x11grab's rate

std::string Command(const AreaSize& area, int seconds, const std::string& movie,
                    const std::string& progress) {
  const char* display = std::getenv("DISPLAY");
  return "exec ffmpeg -v error -y -progress " + progress + " -f x11grab -framerate " +
         std::to_string(kFramesPerSecond) + " -video_size " + area.Name() + " -i " +
         (display ? display : ":0") + "+" + std::to_string(kAreaLeft) + "," +
         std::to_string(kAreaTop) + " -t " + std::to_string(seconds) +
         " -c:v libxvid -q:v 2 -g 1 -bf 0 " + movie + " </dev/null";
}

// The last value of `key` ("frame", "dup_frames") in ffmpeg's progress
// report; -1 when it has none.
int32_t LastProgress(const std::string& progress, const std::string& key) {
  std::ifstream in(progress);
  int32_t value = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) == 0) value = std::atoi(line.c_str() + key.size() + 1);
  }
  return value;
}

double CpuSeconds(const rusage& usage) {
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

RecordFigures FfmpegRecording(const AreaSize& area, int seconds, const std::string& movie) {
  const std::string progress = movie + ".progress";
  const std::string command = Command(area, seconds, movie, progress);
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
  RecordFigures figures;
  figures.recordedSeconds = seconds;
  figures.stopToSummary = std::max(wall - seconds, 0.0);
  // Frames ffmpeg repeated hold no picture of their own; the stream's
  // other slots got none at all (the AVI plays the one before again).
  const int32_t frames =
      LastProgress(progress, "frame") - std::max(LastProgress(progress, "dup_frames"), 0);
  if (frames >= 0) {
    figures.savedPerSecond = frames / static_cast<double>(seconds);
    figures.skipped = std::max(kFramesPerSecond * seconds - frames, 0);
  }
  figures.cpuPerSecond = CpuSeconds(usage) / seconds;
  figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

}  // namespace tlvr::bench
