#pragma once

#include <string>
#include <vector>

#include "platform/screen/source/rect.h"

namespace tlvr {

// A monitor of the desktop: the compositor's name for it ("DP-1", may be
// empty) and where it lies in the layout.
struct NamedMonitor {
  std::string name;
  TRect place;
};

// Why part of `area` cannot be copied from the monitors `shared` (those the
// user shared for recording): it lies on a monitor of `desktop` that is not
// shared, which the answer names; or, when the desktop's monitors are not
// known (`desktop` empty), anywhere outside the shared ones. Parts on no
// monitor at all lie off the desktop and come out black, as they do
// elsewhere. "" when every part can be copied.
std::string UnsharedPartOf(const TRect& area, const std::vector<TRect>& shared,
                           const std::vector<NamedMonitor>& desktop);

}  // namespace tlvr
