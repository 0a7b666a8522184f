#pragma once

#include <vector>

#include "platform/screen/portal/monitor_coverage.h"

namespace tlvr {

// The monitors of the Wayland session at $WAYLAND_DISPLAY, as its
// compositor lists them to any client: their names and places in the
// layout. Empty when there is no such session or it lists none.
std::vector<NamedMonitor> DesktopMonitors();

}  // namespace tlvr
