#pragma once

// The time an MPEG-4 picture states in its VOP header, read and set again.
//
// A VOP header states its picture's time in two fields after its coding
// type: modulo_time_base, a 1 bit for each second boundary passed since the
// previous picture and then a 0, and, after a marker bit,
// vop_time_increment, the ticks into its second, as wide as the VOL
// header's resolution needs (16 bits at 32769 ticks a second).
//
// An encoder counts its own pictures, and states the time its count gives.
// When several encoders each make some of a stream's pictures, those counts
// differ from the pictures' places in the stream; PlacePictureAt then
// states, in each picture, the time the one encoder making every picture in
// turn would have stated, so that the stream is the same as that encoder's.
//
// Thread safety: none needed; the functions touch only their arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "movie/vfw/mpeg4_vol.h"

namespace tlvr::vfw {

struct VopTime {
  uint32_t seconds = 0;  // modulo_time_base: boundaries passed since the previous picture
  uint32_t ticks = 0;    // vop_time_increment
  bool operator==(const VopTime&) const = default;
};

// The time the picture at `index` (from 0) states in a stream whose
// pictures come timeBase.increment ticks apart, at timeBase.resolution
// ticks a second, the first at 0.
VopTime VopTimeOfPicture(uint64_t index, VolTimeBase timeBase);

// The time stated by the first VOP header of `frame`, which must carry its
// VOL header before it (that gives the width of the ticks); nullopt when
// either cannot be read.
std::optional<VopTime> FindVopTime(std::span<const uint8_t> frame);

// States `time` in the first VOP header of `frame`. When the seconds take
// another number of bits than before, the picture data after them moves by
// as many bits and the stuffing that ends the frame is made again, so the
// frame may grow or shrink by a byte; the picture data is not changed.
// False, changing nothing, when the headers cannot be read, the ticks do not
// fit below the resolution, or the frame does not end in stuffing (a 0 and
// up to seven 1 bits to the byte's end).
bool SetVopTime(std::vector<uint8_t>& frame, VopTime time);

// States, in `frame`, the time of the picture at `index` of its stream, at
// the fixed rate its own VOL header states (VopTimeOfPicture). True when
// the frame states it now; false, changing nothing, when it cannot be read
// so or its VOL header states no fixed rate.
bool PlacePictureAt(std::vector<uint8_t>& frame, uint64_t index);

}  // namespace tlvr::vfw
