#pragma once

#include <cstdint>

namespace tlvr {

// A rectangle in screen coordinates. Right and Bottom are exclusive, so the
// width is Right - Left and the height Bottom - Top; either may be zero or
// negative, and users of a rectangle decide what that means.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

}  // namespace tlvr
