// With the system's Video for Windows the movie is made once the recording
// has stopped, one frame after another: it has no encoders of its own.

#include "movie/live/frame_encoder.h"

namespace tlvr {

std::vector<std::unique_ptr<FrameEncoder>> MakeFrameEncoders(uint32_t, int32_t, int32_t, int32_t) {
  return {};
}

}  // namespace tlvr
