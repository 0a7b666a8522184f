#include "movie/vfw/codec_dib.h"

#include <cstdlib>
#include <cstring>

namespace tlvr::vfw {
namespace {

class DibCodec final : public VideoCodec {
 public:
  bool Begin(const BITMAPINFOHEADER& input, DWORD /*quality: nothing to tune*/,
             std::vector<uint8_t>& storedFormat) override {
    if (input.biCompression != BI_RGB || input.biWidth <= 0 || input.biHeight == 0) return false;
    if (input.biBitCount != 16 && input.biBitCount != 24 && input.biBitCount != 32) return false;
    // Rows padded to 4 bytes unless the caller states a size of its own.
    const uint64_t stride =
        (uint64_t{static_cast<uint32_t>(input.biWidth)} * input.biBitCount + 31) / 32 * 4;
    const uint64_t padded = stride * static_cast<uint64_t>(std::abs(int64_t{input.biHeight}));
    frameBytes_ = input.biSizeImage != 0 ? input.biSizeImage : padded;
    // A stated size may count packed rows while frames read from a bitmap
    // come with padded ones; readers tell the two apart by the chunk size.
    paddedBytes_ = padded;
    storedFormat.resize(sizeof(BITMAPINFOHEADER));
    std::memcpy(storedFormat.data(), &input, sizeof(BITMAPINFOHEADER));
    return true;
  }

  bool Encode(std::span<const uint8_t> frame, std::span<const uint8_t>& encoded,
              bool& keyFrame) override {
    if (frame.size() != frameBytes_ && frame.size() != paddedBytes_) return false;
    encoded = frame;
    keyFrame = true;
    return true;
  }

 private:
  uint64_t frameBytes_ = 0;
  uint64_t paddedBytes_ = 0;
};

}  // namespace

std::unique_ptr<VideoCodec> MakeDibCodec() {
  return std::make_unique<DibCodec>();
}

}  // namespace tlvr::vfw
