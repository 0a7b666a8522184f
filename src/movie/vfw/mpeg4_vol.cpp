#include "movie/vfw/mpeg4_vol.h"

#include <algorithm>

namespace tlvr::vfw {
namespace {

constexpr uint8_t kFirstVolCode = 0x20;
constexpr uint8_t kLastVolCode = 0x2F;
constexpr uint8_t kVopCode = 0xB6;
constexpr uint32_t kExtendedPar = 0xF;  // aspect_ratio_info: width and height follow
constexpr uint32_t kRectangular = 0;    // video_object_layer_shape
constexpr int kSizeBits = 13;
constexpr int kResolutionBits = 16;
constexpr uint32_t kMaxResolution = 65535;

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

// Walks a VOL header from just after its start code through its time
// fields; nullopt when they cannot be read (see FindVolTimeFields).
std::optional<VolTimeFields> ReadTimeFields(BitReader& bits) {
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
  VolTimeFields fields;
  fields.resolutionBit = bits.Position();
  fields.timeBase.resolution = bits.Read(kResolutionBits);  // vop_time_increment_resolution
  bits.Marker();
  if (fields.timeBase.resolution == 0) return std::nullopt;
  if (bits.Read(1)) {  // fixed_vop_rate
    fields.incrementBit = bits.Position();
    fields.incrementBits = TimeIncrementBits(fields.timeBase.resolution);
    fields.timeBase.increment = bits.Read(fields.incrementBits);  // fixed_vop_time_increment
  }
  fields.endBit = bits.Position();
  if (bits.Failed()) return std::nullopt;
  return fields;
}

// The bit position of video_object_layer_width in the VOL header whose
// fields start at `start` (just after its start code), having checked the
// marker bits on both sides of the width and the height.
std::optional<size_t> WidthPosition(std::span<const uint8_t> stream, size_t start) {
  BitReader bits(stream, start);
  if (!ReadTimeFields(bits)) return std::nullopt;
  bits.Marker();
  const size_t widthPosition = bits.Position();
  bits.Skip(kSizeBits);  // video_object_layer_width
  bits.Marker();
  bits.Skip(kSizeBits);  // video_object_layer_height
  bits.Marker();
  if (bits.Failed()) return std::nullopt;
  return widthPosition;
}

// The bit positions just after the start code of every VOL header before
// the first VOP start code; the picture data after it is not scanned.
std::vector<size_t> VolStarts(std::span<const uint8_t> stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const uint8_t code = stream[i + 3];
    if (code == kVopCode) break;
    if (code >= kFirstVolCode && code <= kLastVolCode) starts.push_back((i + 4) * 8);
    i += 3;
  }
  return starts;
}

// The highest resolution whose time increments are `bits` wide.
uint32_t TopResolution(int bits) {
  return std::min<uint32_t>(uint32_t{1} << bits, kMaxResolution);
}

}  // namespace

int SetVolPictureSize(std::span<uint8_t> stream, int width, int height) {
  if (width < 1 || width > kMaxVolPictureSide || height < 1 || height > kMaxVolPictureSide) {
    return -1;
  }
  std::vector<size_t> widthPositions;
  for (size_t start : VolStarts(stream)) {
    const std::optional<size_t> at = WidthPosition(stream, start);
    if (!at) return -1;
    widthPositions.push_back(*at);
  }
  for (size_t at : widthPositions) {
    WriteBits(stream, at, kSizeBits, static_cast<uint32_t>(width));
    WriteBits(stream, at + kSizeBits + 1, kSizeBits, static_cast<uint32_t>(height));
  }
  return static_cast<int>(widthPositions.size());
}

std::optional<std::vector<VolTimeFields>> FindVolTimeFields(std::span<const uint8_t> stream) {
  std::vector<VolTimeFields> found;
  for (size_t start : VolStarts(stream)) {
    BitReader bits(stream, start);
    const std::optional<VolTimeFields> fields = ReadTimeFields(bits);
    if (!fields) return std::nullopt;
    found.push_back(*fields);
  }
  return found;
}

size_t VolTimeHeadBytes(std::span<const VolTimeFields> fields) {
  size_t endBit = 0;
  for (const VolTimeFields& f : fields) endBit = std::max(endBit, f.endBit);
  return (endBit + 7) / 8;
}

int SetVolTimeBase(std::span<uint8_t> stream, VolTimeBase timeBase) {
  const auto [resolution, increment] = timeBase;
  if (resolution == 0 || resolution > kMaxResolution || increment == 0 || increment >= resolution) {
    return -1;
  }
  const std::optional<std::vector<VolTimeFields>> found = FindVolTimeFields(stream);
  if (!found) return -1;
  const int incrementBits = TimeIncrementBits(resolution);
  for (const VolTimeFields& f : *found) {
    if (f.incrementBits != incrementBits) return -1;  // 0 too: no fixed rate to write
  }
  for (const VolTimeFields& f : *found) {
    WriteBits(stream, f.resolutionBit, kResolutionBits, resolution);
    WriteBits(stream, f.incrementBit, incrementBits, increment);
  }
  return static_cast<int>(found->size());
}

VolTimeBase ChooseVolTimeBase(uint32_t rate, uint32_t scale, uint32_t floor) {
  floor = std::clamp<uint32_t>(floor, 1, kMaxResolution);
  const uint64_t top = TopResolution(TimeIncrementBits(floor));
  const uint64_t bottom = std::max<uint64_t>(floor, 2);  // increments are at least 1, below it
  if (scale == 0) return {static_cast<uint32_t>(top), 1};
  // Below `first`, rate / scale * increment stays under `bottom`, so the
  // resolution is `bottom` or increment + 1 whatever the rate, and a larger
  // increment gives a lower rate: starting there skips no better choice.
  const uint64_t first =
      rate == 0 ? top - 1 : std::clamp<uint64_t>(bottom * scale / rate, 1, top - 1);
  VolTimeBase best{static_cast<uint32_t>(top), 1};  // the highest: kept when all fall short
  bool found = false;
  for (uint64_t increment = first; increment < top; ++increment) {
    const uint64_t reach = (uint64_t{rate} * increment + scale - 1) / scale;  // rounded up
    const uint64_t resolution = std::max({reach, bottom, increment + 1});
    if (resolution > top) break;  // and for every larger increment
    if (!found || resolution * best.increment < best.resolution * increment) {
      best = {static_cast<uint32_t>(resolution), static_cast<uint32_t>(increment)};
      found = true;
    }
    if (resolution * scale == uint64_t{rate} * increment) break;  // exact: none comes closer
  }
  return best;
}

}  // namespace tlvr::vfw
