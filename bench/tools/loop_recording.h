#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/screen/source/rect.h"
#include "platform/screen/source/screen_source.h"

namespace tlvr::bench {

// What recording through the real loop came to. Rates are taken per second
// of recording: from raising Recording to lowering it.
struct RecordResult {
  double seconds = 0;
  int32_t launches = 0;      // frame numbers the loop handed out
  int32_t saved = 0;         // frame files found afterwards (CheckFrames)
  double ownCpu = 0;         // CPU seconds of this process
  double serverCpu = -1;     // of the display server; -1 when not measured
  double minGapMs = 1e9;     // shortest time between two launches
  double captureWallMs = 0;  // mean time of one capture task while recording
  double captureCpuMs = 0;   // and its CPU time
  size_t poolThreads = 0;    // pool threads that ran captures
  long pageFaults = 0;       // ours, while recording
  std::string checkError;    // empty when every frame read back right
};

// The CPU seconds the display server has used so far; -1 when unknown.
using ServerCpu = std::function<double()>;

// Records `seconds` of `area` from `screen` into `folder` through
// RecordingLoop, with the real clock and sleep and captures on the default
// thread pool, timing each capture and noting when it was launched. Waits
// for every capture to finish. `serverCpu` may be empty.
RecordResult Record(const TRect& area, ScreenSource& screen, const std::string& folder, int seconds,
                    const ServerCpu& serverCpu);

// Reads every frame of the recording back, counts the files and removes
// them. The screen must not change during the run: the first and last
// frames must equal a direct copy made now. Fills `saved` and, on the first
// fault, `checkError`.
void CheckFrames(const TRect& area, ScreenSource& screen, const std::string& folder,
                 RecordResult& result);

// The table of recordings: its header (`serverColumn` names the display
// server's CPU column), then one row per recording.
void PrintRecordHeader(const char* serverColumn);
void PrintRecordRow(const TRect& area, const RecordResult& result);

}  // namespace tlvr::bench
