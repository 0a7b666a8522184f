#include "recording/recording_state.h"

namespace tlvr {

std::atomic<bool> Recording{false};
std::atomic<int32_t> TotalFrames{0};
std::atomic<TDateTime> StartTime{0.0};

}  // namespace tlvr
