#pragma once

#include <cstddef>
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

  // How many leading bytes of `frame`, one this codec encoded, state the
  // stream's frame rate in the codec's own bitstream, so that the rate can
  // be set once it is known, after the frames were stored; 0 when the
  // bitstream states none there (the default).
  virtual size_t RateHeadBytes(std::span<const uint8_t> frame) const {
    (void)frame;
    return 0;
  }

  // Whether `head` (the first RateHeadBytes() bytes of a frame this codec
  // encoded) states a rate not below rate / scale frames a second. Readers
  // that see both take the container's rate when the bitstream's is above
  // it, so such a head need not be rewritten. False by default: rewrite.
  virtual bool StatesRateAtLeast(std::span<const uint8_t> head, DWORD rate, DWORD scale) const {
    (void)head;
    (void)rate;
    (void)scale;
    return false;
  }

  // Rewrites, in place and without changing its length, the rate stated in
  // `head` (the first RateHeadBytes() bytes of a frame this codec encoded)
  // to come as close as the bitstream allows to rate / scale frames per
  // second. False when `head` cannot be read as such a frame's start.
  virtual bool RewriteRate(std::span<uint8_t> head, DWORD rate, DWORD scale) const {
    (void)head;
    (void)rate;
    (void)scale;
    return true;
  }

  // Makes `frame`, which an encoder of this codec made (this one or another
  // one), state in its own bitstream what the frame at `index` of the stream
  // states, so that frames made by several encoders form the stream one
  // encoder would have made. The picture is not changed; the frame may
  // change length. False when it cannot be read so (the frame then keeps
  // what its encoder stated); true, changing nothing, for codecs whose
  // frames state nothing of their place (the default).
  virtual bool PlaceInStream(std::vector<uint8_t>& frame, uint64_t index) const {
    (void)frame;
    (void)index;
    return true;
  }
};

// The input format of uncompressed pictures of `width` x `height` at
// `bitsPerPixel`, bottom-up rows padded to 4 bytes, as codecs take them.
inline BITMAPINFOHEADER PictureFormat(int32_t width, int32_t height, uint16_t bitsPerPixel) {
  BITMAPINFOHEADER input{};
  input.biSize = sizeof input;
  input.biWidth = width;
  input.biHeight = height;
  input.biPlanes = 1;
  input.biBitCount = bitsPerPixel;
  input.biCompression = BI_RGB;
  input.biSizeImage =
      ((static_cast<DWORD>(width) * bitsPerPixel + 31) / 32) * 4 * static_cast<DWORD>(height);
  return input;
}

// The codec for `fourcc` (letters in either case), or nullptr when it is
// unknown or cannot be used here (its library missing).
std::unique_ptr<VideoCodec> OpenVideoCodec(DWORD fourcc);

}  // namespace tlvr::vfw
