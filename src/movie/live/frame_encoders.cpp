// Encoders over our AVIFile layer's codecs (vfw/codec.h).

#include <cstring>

#include "movie/live/frame_encoder.h"
#include "movie/vfw/codec.h"
#include "movie/vfw/error_detail.h"

namespace tlvr {

namespace {

constexpr vfw::DWORD kUncompressed = vfw::MKFOURCC('D', 'I', 'B', ' ');
constexpr vfw::DWORD kDefaultQuality = 0xFFFFFFFFu;  // as the movie's stream asks

class CodecFrameEncoder final : public FrameEncoder {
 public:
  explicit CodecFrameEncoder(std::unique_ptr<vfw::VideoCodec> codec) : codec_(std::move(codec)) {}

  // Prepares the codec for pictures of this size; false, with the reason
  // as the thread's detail, when it cannot take them.
  bool Begin(int32_t width, int32_t height) {
    std::vector<uint8_t> stored;  // the movie's own codec stores it
    return codec_->Begin(vfw::PictureFormat(width, height, 32), kDefaultQuality, stored);
  }

  bool Encode(const Bitmap& picture, EncodedFrame& frame) override {
    vfw::ClearLastErrorDetail();
    std::span<const uint8_t> encoded;
    bool keyFrame = false;
    if (!codec_->Encode({picture.Bits(), picture.ImageBytes()}, encoded, keyFrame)) {
      failure_ = "cannot encode a frame: " + vfw::LastErrorDetail();
      return false;
    }
    frame.bytes.assign(encoded.begin(), encoded.end());
    frame.keyFrame = keyFrame;
    frame.width = picture.Width();
    frame.height = picture.Height();
    frame.bitsPerPixel = picture.BitsPerPixel();
    return true;
  }

  std::string Failure() const override { return failure_; }

 private:
  std::unique_ptr<vfw::VideoCodec> codec_;
  std::string failure_;
};

}  // namespace

std::vector<std::unique_ptr<FrameEncoder>> MakeFrameEncoders(uint32_t codec, int32_t width,
                                                             int32_t height, int32_t count) {
  std::vector<std::unique_ptr<FrameEncoder>> encoders;
  if (codec == kUncompressed) return encoders;  // copied as they are: nothing to encode
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<vfw::VideoCodec> opened = vfw::OpenVideoCodec(codec);
    if (!opened) break;  // the movie's first frame says why
    auto encoder = std::make_unique<CodecFrameEncoder>(std::move(opened));
    if (!encoder->Begin(width, height)) break;  // as above
    encoders.push_back(std::move(encoder));
  }
  return encoders;
}

}  // namespace tlvr
