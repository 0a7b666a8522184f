#include "tools/report_text.h"

#include <cstdio>

namespace tlvr::bench {

std::string Fixed(double value, int decimals) {
  if (value < 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string SizeText(const TRect& area) {
  return std::to_string(area.Width()) + "x" + std::to_string(area.Height());
}

}  // namespace tlvr::bench
