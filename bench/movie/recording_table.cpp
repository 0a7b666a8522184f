#include "recording_table.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "recording/recording_loop.h"
#include "tools/report_text.h"

namespace tlvr::bench {

namespace {

// The goals the recording is held to.
constexpr double kStopGoalSeconds = 2.5;
constexpr double kFolderGoalSeconds = 2.0;
constexpr double kFfmpegGoalRatio = 1.5;

std::string Count(int32_t count) {
  return count < 0 ? "n/a" : std::to_string(count);
}

const char* Verdict(bool met) {
  return met ? "met" : "NOT MET";
}

// One goal line: the figure of each live recording beside the limit.
template <typename Figure, typename Met>
void PrintGoal(const char* goal, const std::vector<std::pair<int, RecordFigures>>& live,
               Figure figure, Met met) {
  std::printf("    goal  %-34s", goal);
  for (const auto& [seconds, figures] : live) {
    const double value = figure(figures);
    std::printf("  %3d s: %s %s", seconds, Fixed(value, 2).c_str(),
                value < 0 ? "" : Verdict(met(value)));
  }
  std::printf("\n");
}

}  // namespace

void AddNote(RecordFigures& figures, const std::string& line) {
  const size_t used = std::strlen(figures.notes);
  const size_t room = sizeof figures.notes - 1 - used;
  if (room < 2) return;
  const std::string text = (used > 0 ? "\n" : "") + line;
  std::strncat(figures.notes, text.c_str(), room);
}

double FramesToSeconds(int32_t frames) {
  if (frames < 0) return -1;
  return frames * std::chrono::duration<double>(kFramePeriod).count();
}

void PrintTitle(const std::string& screen, const std::string& background) {
  std::printf("\nScreen %s, background: %s\n", screen.c_str(), background.c_str());
}

void PrintHeader() {
  std::printf("%-24s %-9s %-4s %6s %7s %7s %6s %8s %7s %5s %5s %5s %6s %8s\n", "", "area", "",
              "length", "stop s", "peak fr", "peak s", "peak MiB", "saved/s", "skip", "unsav",
              "uncop", "CPU/s", "mem MiB");
}

void PrintRow(const char* way, const std::string& area, const char* codec, int seconds,
              const RecordFigures& f) {
  std::printf(
      "%-24s %-9s %-4s %4d s %7s %7s %6s %8s %7s %5s %5s %5s %6s %8s%s%s\n", way, area.c_str(),
      codec, seconds, Fixed(f.stopToSummary, 2).c_str(), Count(f.peakFolderFrames).c_str(),
      Fixed(FramesToSeconds(f.peakFolderFrames), 1).c_str(), Fixed(f.peakFolderMiB, 0).c_str(),
      Fixed(f.savedPerSecond, 1).c_str(), Count(f.skipped).c_str(), Count(f.unsaved).c_str(),
      Count(f.uncopied).c_str(), Fixed(f.cpuPerSecond, 2).c_str(), Fixed(f.peakMiB, 0).c_str(),
      f.cutShort ? "  (cut short)" : "", f.ok ? "" : "  (failed)");
  if (f.cutShort) {
    std::printf("    stopped after %.1f s, before the disk filled\n", f.recordedSeconds);
  }
  const char* line = f.notes;
  while (*line != '\0') {
    const char* end = std::strchr(line, '\n');
    const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
    std::printf("    %.*s\n", static_cast<int>(length), line);
    line += length + (end ? 1 : 0);
  }
  std::fflush(stdout);
}

void PrintGoals(const std::vector<std::pair<int, RecordFigures>>& live,
                const RecordFigures* ffmpeg) {
  const std::string stop = "stop->summary <= " + Fixed(kStopGoalSeconds, 1) + " s";
  PrintGoal(
      stop.c_str(), live, [](const RecordFigures& f) { return f.stopToSummary; },
      [](double value) { return value <= kStopGoalSeconds; });
  const std::string folder = "peak folder <= " + Fixed(kFolderGoalSeconds, 0) + " s of frames";
  PrintGoal(
      folder.c_str(), live,
      [](const RecordFigures& f) { return FramesToSeconds(f.peakFolderFrames); },
      [](double value) { return value <= kFolderGoalSeconds; });
  if (ffmpeg == nullptr || ffmpeg->savedPerSecond <= 0) return;
  const double goal = kFfmpegGoalRatio * ffmpeg->savedPerSecond;
  const std::string text =
      "saved/s >= " + Fixed(kFfmpegGoalRatio, 1) + " x ffmpeg's = " + Fixed(goal, 1);
  PrintGoal(
      text.c_str(), live, [](const RecordFigures& f) { return f.savedPerSecond; },
      [goal](double value) { return value >= goal; });
}

}  // namespace tlvr::bench
