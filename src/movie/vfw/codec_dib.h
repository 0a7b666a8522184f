#pragma once

// The 'DIB ' codec: frames are stored as they are given (BI_RGB, bottom-up
// rows), every one a key frame, in '00db' chunks. Encode copies nothing.

#include <memory>

#include "movie/vfw/codec.h"

namespace tlvr::vfw {

std::unique_ptr<VideoCodec> MakeDibCodec();

}  // namespace tlvr::vfw
