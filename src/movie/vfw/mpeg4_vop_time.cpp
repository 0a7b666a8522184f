#include "movie/vfw/mpeg4_vop_time.h"

#include <bit>

namespace tlvr::vfw {
namespace {

constexpr uint8_t kVopCode = 0xB6;
constexpr int kCodingTypeBits = 2;
// More boundaries than any stream passes between two pictures of a movie:
// a header that claims more is not read as one.
constexpr uint32_t kMostSeconds = 3600;

uint32_t BitAt(std::span<const uint8_t> bytes, size_t position) {
  return (bytes[position / 8] >> (7 - position % 8)) & 1u;
}

// The eight bits from `position` on, which may straddle two bytes.
uint8_t ByteAt(std::span<const uint8_t> bytes, size_t position) {
  const size_t index = position / 8;
  const unsigned shift = position % 8;
  if (shift == 0) return bytes[index];
  return static_cast<uint8_t>(bytes[index] << shift | bytes[index + 1] >> (8 - shift));
}

// Appends bits to a byte vector, most significant first.
class BitAppender {
 public:
  explicit BitAppender(std::vector<uint8_t>& out) : out_(out) {}

  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) PutBit((value >> i) & 1u);
  }
  void PutBit(uint32_t bit) {
    if (bits_ % 8 == 0) out_.push_back(0);
    if (bit) out_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
    ++bits_;
  }
  // Bits [from, to) of `source`, a byte at a time once this is on a byte
  // boundary.
  void Copy(std::span<const uint8_t> source, size_t from, size_t to) {
    while (from < to && bits_ % 8 != 0) PutBit(BitAt(source, from++));
    for (; from + 8 <= to; from += 8, bits_ += 8) out_.push_back(ByteAt(source, from));
    while (from < to) PutBit(BitAt(source, from++));
  }
  // next_start_code(): a 0, then 1 bits to the byte's end.
  void Stuff() {
    PutBit(0);
    while (bits_ % 8 != 0) PutBit(1);
  }

 private:
  std::vector<uint8_t>& out_;
  size_t bits_ = 0;
};

// Where the time fields of a frame's first VOP header lie, in bits.
struct VopTimeFields {
  VopTime time;
  size_t secondsBit = 0;  // the first bit of modulo_time_base
  size_t ticksBit = 0;    // vop_time_increment
  int ticksBits = 0;
  uint32_t resolution = 0;  // ticks a second, from the VOL header
  size_t endBit = 0;        // just after the marker bit that follows the ticks
};

int TicksBits(uint32_t resolution) {
  return resolution <= 1 ? 1 : std::bit_width(resolution - 1);
}

// The byte just after the first VOP start code at or after `from`.
std::optional<size_t> VopStart(std::span<const uint8_t> frame, size_t from) {
  for (size_t i = from; i + 3 < frame.size(); ++i) {
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == kVopCode)
      return i + 4;
  }
  return std::nullopt;
}

std::optional<VopTimeFields> FindFields(std::span<const uint8_t> frame) {
  const std::optional<std::vector<VolTimeFields>> vols = FindVolTimeFields(frame);
  if (!vols || vols->empty()) return std::nullopt;
  const VolTimeFields& vol = vols->back();
  const std::optional<size_t> start = VopStart(frame, (vol.endBit + 7) / 8);
  if (!start) return std::nullopt;
  VopTimeFields fields;
  fields.resolution = vol.timeBase.resolution;
  fields.ticksBits = TicksBits(fields.resolution);
  const size_t size = frame.size() * 8;
  size_t at = *start * 8 + kCodingTypeBits;
  fields.secondsBit = at;
  while (at < size && BitAt(frame, at) == 1 && fields.time.seconds <= kMostSeconds) {
    ++fields.time.seconds;
    ++at;
  }
  ++at;  // the 0 that ends them
  const size_t markerBit = at;
  fields.ticksBit = markerBit + 1;
  fields.endBit = fields.ticksBit + static_cast<size_t>(fields.ticksBits) + 1;
  if (fields.time.seconds > kMostSeconds || fields.endBit > size) return std::nullopt;
  if (BitAt(frame, markerBit) != 1 || BitAt(frame, fields.endBit - 1) != 1) return std::nullopt;
  for (int i = 0; i < fields.ticksBits; ++i)
    fields.time.ticks = fields.time.ticks << 1 | BitAt(frame, fields.ticksBit + i);
  if (fields.time.ticks >= vol.timeBase.resolution) return std::nullopt;
  return fields;
}

void WriteTicks(std::vector<uint8_t>& frame, const VopTimeFields& fields, uint32_t ticks) {
  for (int i = 0; i < fields.ticksBits; ++i) {
    const size_t bit = fields.ticksBit + static_cast<size_t>(i);
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    if ((ticks >> (fields.ticksBits - 1 - i)) & 1u) {
      frame[bit / 8] |= mask;
    } else {
      frame[bit / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

// Where the frame's data ends before its closing stuffing; nullopt when it
// does not end in stuffing.
std::optional<size_t> DataEnd(std::span<const uint8_t> frame) {
  const int ones = std::countr_one(frame.back());
  if (ones == 8) return std::nullopt;
  return frame.size() * 8 - static_cast<size_t>(ones) - 1;
}

}  // namespace

VopTime VopTimeOfPicture(uint64_t index, VolTimeBase timeBase) {
  const uint64_t resolution = timeBase.resolution == 0 ? 1 : timeBase.resolution;
  const uint64_t stamp = index * timeBase.increment;
  VopTime time;
  time.ticks = static_cast<uint32_t>(stamp % resolution);
  if (index > 0)
    time.seconds =
        static_cast<uint32_t>(stamp / resolution - (stamp - timeBase.increment) / resolution);
  return time;
}

std::optional<VopTime> FindVopTime(std::span<const uint8_t> frame) {
  const std::optional<VopTimeFields> fields = FindFields(frame);
  if (!fields) return std::nullopt;
  return fields->time;
}

bool SetVopTime(std::vector<uint8_t>& frame, VopTime time) {
  const std::optional<VopTimeFields> fields = FindFields(frame);
  if (!fields || time.seconds > kMostSeconds) return false;
  if (time.ticks >= fields->resolution) return false;
  if (time.seconds == fields->time.seconds) {
    WriteTicks(frame, *fields, time.ticks);
    return true;
  }
  const std::optional<size_t> dataEnd = DataEnd(frame);
  if (!dataEnd || *dataEnd < fields->endBit) return false;
  std::vector<uint8_t> moved;
  moved.reserve(frame.size() + 1);
  BitAppender out(moved);
  out.Copy(frame, 0, fields->secondsBit);
  for (uint32_t i = 0; i < time.seconds; ++i) out.PutBit(1);
  out.PutBit(0);
  out.PutBit(1);  // marker
  out.Put(time.ticks, fields->ticksBits);
  out.PutBit(1);  // marker
  out.Copy(frame, fields->endBit, *dataEnd);
  out.Stuff();
  frame = std::move(moved);
  return true;
}

bool PlacePictureAt(std::vector<uint8_t>& frame, uint64_t index) {
  const std::optional<std::vector<VolTimeFields>> vols = FindVolTimeFields(frame);
  if (!vols || vols->empty() || vols->back().timeBase.increment == 0) return false;
  const VopTime wanted = VopTimeOfPicture(index, vols->back().timeBase);
  const std::optional<VopTime> stated = FindVopTime(frame);
  if (!stated) return false;
  return *stated == wanted || SetVopTime(frame, wanted);
}

}  // namespace tlvr::vfw
