#pragma once

// The picture size stored in an MPEG-4 visual bitstream, changed in place.
//
// libxvidcore only encodes even sizes. To make a movie of an odd size, the
// Xvid codec encodes the picture padded by one column or row and then writes
// the true size into the stream's video object layer (VOL) headers. A
// decoder lays out ceil(size / 16) macroblocks either way, so the coded data
// stays valid, and it shows only the true size.
//
// In the VOL header, video_object_layer_width and video_object_layer_height
// are 13-bit fields, each between marker bits (always 1); everything before
// them is walked field by field to find them. Writing them keeps the
// stream's length and every other bit, and the marker bits around them keep
// the new bits from forming a start code.
//
// Thread safety: none needed; the function touches only its arguments.

#include <cstdint>
#include <span>

namespace tlvr::vfw {

// The largest value of the 13-bit width and height fields.
inline constexpr int kMaxVolPictureSide = 8191;

// Writes `width` x `height` into every VOL header (start codes 0x00000120 to
// 0x0000012F) before the first VOP start code (0x000001B6) of `stream`; the
// picture data after it is not scanned. Returns how many headers were
// rewritten (0 when there is none), or -1 when a size is out of range
// (1 to kMaxVolPictureSide) or a VOL header cannot be read: cut short, a
// marker bit that is 0, a zero time resolution, or a shape other than
// rectangular (whose header has no size). On -1 the headers before the
// unreadable one may already be rewritten.
int SetVolPictureSize(std::span<uint8_t> stream, int width, int height);

}  // namespace tlvr::vfw
