#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/bitmap.h"

namespace tlvr {

// One frame as an encoder made it, ready for the movie.
struct EncodedFrame {
  std::vector<uint8_t> bytes;
  bool keyFrame = false;
  // The picture it was made from.
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
};

// Encodes pictures into frames of a movie's codec. Several encode one
// movie's frames side by side, each used from one thread at a time.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // False leaves the reason in Failure().
  virtual bool Encode(const Bitmap& picture, EncodedFrame& frame) = 0;
  virtual std::string Failure() const = 0;
};

// Up to `count` encoders for frames of `width` x `height` (32 bits a pixel)
// in the codec `codec` (a FourCC, MovieCodec), fewer when no more can be
// made (no memory for another); none when frames of this codec go into the
// movie as pictures: uncompressed frames, a codec that cannot be used here
// (the movie then says why at its first frame), or the system's Video for
// Windows.
std::vector<std::unique_ptr<FrameEncoder>> MakeFrameEncoders(uint32_t codec, int32_t width,
                                                             int32_t height, int32_t count);

}  // namespace tlvr
