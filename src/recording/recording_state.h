#pragma once

#include <atomic>
#include <cstdint>

#include "platform/date_time.h"

namespace tlvr {

// The state of the one recording a process can have. Zero at start-up.
//
// Recording:   raised by the start operation, lowered by the stop (UI thread);
//              read by the recording loop on every turn.
// TotalFrames: frame numbers handed out so far, which is also the highest
//              number; reset by the loop when it starts, advanced by one
//              atomic increment per capture, read by the build at stop.
// StartTime:   stamped once by the loop when it starts; read by the build.
extern std::atomic<bool> Recording;
extern std::atomic<int32_t> TotalFrames;
extern std::atomic<TDateTime> StartTime;

}  // namespace tlvr
