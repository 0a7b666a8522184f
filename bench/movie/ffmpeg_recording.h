#pragma once

#include <string>

#include "recording_run.h"
#include "recording_table.h"

namespace tlvr::bench {

// ffmpeg recording the same area live from the X server in DISPLAY
// (x11grab at 30 frames a second) into an all-intra Xvid AVI at the
// movie's quantizer (-q:v 2 -g 1 -bf 0), for `seconds` of stream time:
// the frames it grabbed and stored a second, the stream's slots that got
// no picture of their own (as skipped: ffmpeg grabbed too late for them),
// its CPU per second, its peak memory, and how long after the recorded
// time it took to end. Writes `movie`, and its progress report beside it.
RecordFigures FfmpegRecording(const AreaSize& area, int seconds, const std::string& movie);

}  // namespace tlvr::bench
