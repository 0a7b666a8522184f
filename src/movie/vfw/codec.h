#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "movie/vfw/vfw.h"

namespace tlvr::vfw {

// One video codec as the compressing stream sees it. The muxer never sees a
// codec: it gets the FourCC, the stored format and encoded frames.
// A codec object is used from one thread at a time.
class VideoCodec {
 public:
  virtual ~VideoCodec() = default;

  // Prepares for frames in the `input` format (BI_RGB, bottom-up rows).
  // `quality` is the stream's dwQuality (0xFFFFFFFF: the codec's default).
  // Fills `storedFormat` with the format to store in the file (a
  // BITMAPINFOHEADER, possibly followed by codec data). False when the codec
  // cannot take this input.
  virtual bool Begin(const BITMAPINFOHEADER& input, DWORD quality,
                     std::vector<uint8_t>& storedFormat) = 0;

  // Compresses one frame. On success `encoded` views the frame as it is to
  // be stored (it may view `frame` itself, or memory owned by the codec that
  // stays valid until the next call), and `keyFrame` says whether it is one.
  virtual bool Encode(std::span<const uint8_t> frame, std::span<const uint8_t>& encoded,
                      bool& keyFrame) = 0;
};

// The codec for `fourcc` (letters in either case), or nullptr when it is
// unknown or cannot be used here (its library missing).
std::unique_ptr<VideoCodec> OpenVideoCodec(DWORD fourcc);

}  // namespace tlvr::vfw
