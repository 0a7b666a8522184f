#pragma once

// Fields of an MPEG-4 visual bitstream's video object layer (VOL) headers,
// changed in place: the picture size and the time base.
//
// libxvidcore only encodes even sizes. To make a movie of an odd size, the
// Xvid codec encodes the picture padded by one column or row and then writes
// the true size into the stream's VOL headers. A decoder lays out
// ceil(size / 16) macroblocks either way, so the coded data stays valid, and
// it shows only the true size.
//
// The frame rate is known only when the recording stops, after the frames
// were stored, so the Xvid codec has the encoder state a placeholder time
// base and later writes the movie's rate over it in each stored frame.
//
// In the VOL header, video_object_layer_width and video_object_layer_height
// are 13-bit fields, each between marker bits (always 1), and the time base
// comes just before them: vop_time_increment_resolution (16 bits) between
// marker bits, then fixed_vop_rate and, when it is 1,
// fixed_vop_time_increment. Everything before them is walked field by field
// to find them. Writing them keeps the stream's length and every other bit,
// and the marker bits around them (no field here is wider than 16 bits)
// keep the new bits from forming a start code.
//
// Thread safety: none needed; the functions touch only their arguments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlvr::vfw {

// The largest value of the 13-bit width and height fields.
inline constexpr int kMaxVolPictureSide = 8191;

// Writes `width` x `height` into every VOL header (start codes 0x00000120 to
// 0x0000012F) before the first VOP start code (0x000001B6) of `stream`; the
// picture data after it is not scanned. Returns how many headers were
// rewritten (0 when there is none), or -1 when a size is out of range
// (1 to kMaxVolPictureSide) or a VOL header cannot be read: cut short, a
// marker bit that is 0, a zero time resolution, or a shape other than
// rectangular (whose header has no size). On -1 nothing is written.
int SetVolPictureSize(std::span<uint8_t> stream, int width, int height);

// A stream's time base as a VOL header states it: `resolution` ticks make a
// second (vop_time_increment_resolution), and every picture lasts
// `increment` ticks (fixed_vop_time_increment), so pictures come
// resolution / increment times a second.
struct VolTimeBase {
  uint32_t resolution = 0;  // 1 to 65535
  uint32_t increment = 0;   // 1 to resolution - 1; 0 when the header sets no fixed rate
  bool operator==(const VolTimeBase&) const = default;
};

// Where one VOL header's time base lies. Bit positions count from the
// first bit of the stream, most significant bit of each byte first.
struct VolTimeFields {
  VolTimeBase timeBase;
  size_t resolutionBit = 0;  // the 16-bit resolution
  size_t incrementBit = 0;   // the fixed increment, when there is one
  int incrementBits = 0;     // its width (from the resolution); 0: fixed_vop_rate is 0
  size_t endBit = 0;         // just after the last bit read to find them
};

// The time fields of every VOL header before the first VOP start code of
// `stream`, which may end anywhere after the last of them (a frame's first
// bytes will do). Empty when there is no header; nullopt when one cannot be
// read up to the end of its time fields (the reasons of SetVolPictureSize).
std::optional<std::vector<VolTimeFields>> FindVolTimeFields(std::span<const uint8_t> stream);

// How many leading bytes of a stream hold all of `fields`, that is enough
// for FindVolTimeFields and SetVolTimeBase; 0 when `fields` is empty.
size_t VolTimeHeadBytes(std::span<const VolTimeFields> fields);

// Writes `timeBase` into every VOL header before the first VOP start code
// of `stream` (which, as for FindVolTimeFields, may be a frame's first
// bytes). The fields keep their widths, so every header must have
// fixed_vop_rate 1 and a resolution whose increment field is as wide as
// that of timeBase.resolution. Returns how many headers were rewritten (0
// when there is none), or -1, writing nothing, when a header cannot be read
// or cannot take `timeBase`, or `timeBase` itself is out of range.
int SetVolTimeBase(std::span<uint8_t> stream, VolTimeBase timeBase);

// The time base to write over fields that hold `floor` as their resolution,
// for a rate of rate / scale pictures a second: its resolution is between
// `floor` and the highest that keeps the increment field's width (65535 for
// a 16-bit one), and its rate resolution / increment is the lowest that is
// not below rate / scale. A stream's pictures carry time increments below
// the resolution it was encoded with; a resolution not below `floor` keeps
// them valid. A rate not above the lowest within reach gets that lowest,
// resolution / (resolution - 1): with a 16-bit field, 65535 / 65534, so
// any rate of 1 picture a second or less. A rate above every one (scale 0
// included) gets the highest, resolution / 1. `floor` is 1 to 65535.
VolTimeBase ChooseVolTimeBase(uint32_t rate, uint32_t scale, uint32_t floor);

}  // namespace tlvr::vfw
