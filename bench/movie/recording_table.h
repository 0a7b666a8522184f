#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tlvr::bench {

// What one recording came to, as record_bench's table shows it; a negative
// figure was not measured. A plain struct, so that a child process can
// hand it over through a pipe.
struct RecordFigures {
  double recordedSeconds = -1;
  double stopToSummary = -1;      // s, from "Parar" to the summary shown
  int32_t peakFolderFrames = -1;  // frame files waiting at once, at most
  double peakFolderMiB = -1;      // the frame folder's bytes, at most
  double savedPerSecond = -1;     // frames saved per recorded second
  int32_t skipped = -1;           // ticks that launched no capture
  int32_t unsaved = -1;
  int32_t uncopied = -1;
  double cpuPerSecond = -1;  // CPU s per recorded s, the stop's work included
  double peakMiB = -1;       // the process's peak resident memory
  bool ok = false;           // a summary was shown and the movie is there
  bool cutShort = false;     // stopped early, before the disk filled
  char notes[1024] = {};     // lines to show under the row
};

// Adds a line to `figures.notes`, as much of it as fits.
void AddNote(RecordFigures& figures, const std::string& line);

// Seconds of recording that `frames` waiting frames stand for, at one
// frame a capture period.
double FramesToSeconds(int32_t frames);

void PrintTitle(const std::string& screen, const std::string& background);
void PrintHeader();
void PrintRow(const char* way, const std::string& area, const char* codec, int seconds,
              const RecordFigures& figures);

// Lines comparing the live recordings of one area and codec (length in s,
// figures) with the goals: the stop, the frame folder's peak and, when
// `ffmpeg` is given, the frames saved a second against ffmpeg's.
void PrintGoals(const std::vector<std::pair<int, RecordFigures>>& live,
                const RecordFigures* ffmpeg);

}  // namespace tlvr::bench
