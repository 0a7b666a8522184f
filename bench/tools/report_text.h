#pragma once

#include <string>

#include "platform/screen/source/rect.h"

namespace tlvr::bench {

// `value` with `decimals` decimals; "n/a" for a negative value (not measured).
std::string Fixed(double value, int decimals);

// "WxH" of `area`.
std::string SizeText(const TRect& area);

}  // namespace tlvr::bench
