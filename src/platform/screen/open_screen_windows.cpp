#include "platform/screen/open_screen.h"

#include "platform/screen/windows/gdi_screen.h"

namespace tlvr {

// Windows has one way to copy the screen for every session: GDI.
std::unique_ptr<ScreenSource> OpenScreen(std::string* error) {
  return GdiScreen::Open(error);
}

bool InWaylandSession() {
  return false;
}

}  // namespace tlvr
