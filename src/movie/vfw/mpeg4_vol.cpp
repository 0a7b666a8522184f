#include "movie/vfw/mpeg4_vol.h"

#include <cstddef>
#include <optional>

namespace tlvr::vfw {
namespace {

constexpr uint8_t kFirstVolCode = 0x20;
constexpr uint8_t kLastVolCode = 0x2F;
constexpr uint8_t kVopCode = 0xB6;
constexpr uint32_t kExtendedPar = 0xF;  // aspect_ratio_info: width and height follow
constexpr uint32_t kRectangular = 0;    // video_object_layer_shape
constexpr int kSizeBits = 13;

// Reads bits most significant first. Reading past the end or a marker bit
// of 0 makes the reader fail; every later read then gives 0, so a header is
// walked to its end and checked once.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> bytes, size_t bitPosition)
      : bytes_(bytes), position_(bitPosition) {}

  uint32_t Read(int count) {
    if (failed_ || position_ + static_cast<size_t>(count) > bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++position_) {
      value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
    }
    return value;
  }
  void Skip(int count) { Read(count); }
  void Marker() {
    if (Read(1) != 1) failed_ = true;
  }

  size_t Position() const { return position_; }
  bool Failed() const { return failed_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_;
  bool failed_ = false;
};

void WriteBits(std::span<uint8_t> bytes, size_t bitPosition, int count, uint32_t value) {
  for (int i = count - 1; i >= 0; --i, ++bitPosition) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bitPosition % 8));
    if ((value >> i) & 1) {
      bytes[bitPosition / 8] |= mask;
    } else {
      bytes[bitPosition / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

// Bits of fixed_vop_time_increment: enough for resolution - 1, at least 1.
int TimeIncrementBits(uint32_t resolution) {
  int bits = 1;
  while ((resolution - 1) >> bits != 0) ++bits;
  return bits;
}

// The vbv_parameters of vol_control_parameters: bit rate, buffer size and
// occupancy, each split in two halves around marker bits.
void SkipVbvParameters(BitReader& bits) {
  bits.Skip(15);  // first_half_bit_rate
  bits.Marker();
  bits.Skip(15);  // latter_half_bit_rate
  bits.Marker();
  bits.Skip(15);  // first_half_vbv_buffer_size
  bits.Marker();
  bits.Skip(3);   // latter_half_vbv_buffer_size
  bits.Skip(11);  // first_half_vbv_occupancy
  bits.Marker();
  bits.Skip(15);  // latter_half_vbv_occupancy
  bits.Marker();
}

// The bit position of video_object_layer_width in the VOL header whose
// fields start at `start` (just after its start code), having checked the
// marker bits on both sides of the width and the height.
std::optional<size_t> WidthPosition(std::span<const uint8_t> stream, size_t start) {
  BitReader bits(stream, start);
  bits.Skip(1);        // random_accessible_vol
  bits.Skip(8);        // video_object_type_indication
  if (bits.Read(1)) {  // is_object_layer_identifier
    bits.Skip(4);      // video_object_layer_verid
    bits.Skip(3);      // video_object_layer_priority
  }
  if (bits.Read(4) == kExtendedPar) {  // aspect_ratio_info
    bits.Skip(8);                      // par_width
    bits.Skip(8);                      // par_height
  }
  if (bits.Read(1)) {  // vol_control_parameters
    bits.Skip(2);      // chroma_format
    bits.Skip(1);      // low_delay
    if (bits.Read(1)) SkipVbvParameters(bits);
  }
  if (bits.Read(2) != kRectangular) return std::nullopt;  // video_object_layer_shape
  bits.Marker();
  const uint32_t resolution = bits.Read(16);  // vop_time_increment_resolution
  bits.Marker();
  if (resolution == 0) return std::nullopt;
  if (bits.Read(1)) bits.Skip(TimeIncrementBits(resolution));  // fixed_vop_rate, increment
  bits.Marker();
  const size_t widthPosition = bits.Position();
  bits.Skip(kSizeBits);  // video_object_layer_width
  bits.Marker();
  bits.Skip(kSizeBits);  // video_object_layer_height
  bits.Marker();
  if (bits.Failed()) return std::nullopt;
  return widthPosition;
}

}  // namespace

int SetVolPictureSize(std::span<uint8_t> stream, int width, int height) {
  if (width < 1 || width > kMaxVolPictureSide || height < 1 || height > kMaxVolPictureSide) {
    return -1;
  }
  int rewritten = 0;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const uint8_t code = stream[i + 3];
    if (code == kVopCode) break;
    if (code < kFirstVolCode || code > kLastVolCode) continue;
    const std::optional<size_t> at = WidthPosition(stream, (i + 4) * 8);
    if (!at) return -1;
    WriteBits(stream, *at, kSizeBits, static_cast<uint32_t>(width));
    WriteBits(stream, *at + kSizeBits + 1, kSizeBits, static_cast<uint32_t>(height));
    ++rewritten;
    i += 3;
  }
  return rewritten;
}

}  // namespace tlvr::vfw
