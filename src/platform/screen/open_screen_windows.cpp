#include "platform/screen/open_screen.h"

#include "platform/screen/windows/gdi_screen.h"

namespace tlvr {

// Windows has one way to copy the screen for every session: GDI.
// It asks nobody, so there is nothing to cancel or forget.
std::unique_ptr<ScreenSource> OpenScreen(std::string* error, const std::atomic<bool>*, bool) {
  return GdiScreen::Open(error);
}

void ForgetScreenChoice() {}

bool InWaylandSession() {
  return false;
}

}  // namespace tlvr
