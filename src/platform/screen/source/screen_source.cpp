#include "platform/screen/source/screen_source.h"

namespace tlvr {

std::string AreaProblem(const TRect& area, int64_t maxSide) {
  const int64_t width = int64_t{area.Right} - area.Left;
  const int64_t height = int64_t{area.Bottom} - area.Top;
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width <= 0 || height <= 0) return "the area is empty (" + size + ")";
  if (width > maxSide || height > maxSide) {
    return "the area (" + size + ") has a side over " + std::to_string(maxSide) + " pixels";
  }
  return "";
}

}  // namespace tlvr
