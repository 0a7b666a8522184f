#include "platform/screen/portal/desktop_monitors.h"

#include <cstdlib>

#include "platform/screen/wayland/wayland_connection.h"

namespace tlvr {

std::vector<NamedMonitor> DesktopMonitors() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return {};
  WaylandConnection connection;
  // Without the list, areas are checked against the shared monitors alone.
  if (!connection.Connect(name).empty()) return {};
  std::vector<NamedMonitor> monitors;
  for (const Output& o : connection.outputs()) {
    const TRect place = o.Layout();
    if (place.Width() > 0 && place.Height() > 0) monitors.push_back({o.name, place});
  }
  return monitors;
}

}  // namespace tlvr
