#include "platform/screen/open_screen.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/screen/portal/portal_screencast.h"
#include "platform/screen/portal/restore_token.h"
#include "platform/screen/wlroots/wlr_screencopy.h"
#include "platform/screen/x11/x11_screen.h"

namespace tlvr {

bool InWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

std::unique_ptr<ScreenSource> OpenScreen(std::string* error, const std::atomic<bool>* cancelled,
                                         bool pointer) {
  if (!InWaylandSession()) return X11Screen::Open(nullptr, error);
  // XWayland's root window holds only X11 windows, and it refuses to give
  // images of it: under Wayland the compositor is asked.
  std::string wlrError;
  if (auto source = WlrScreencopy::Open(nullptr, &wlrError)) return source;
  std::string portalError;
  if (auto source = PortalScreencast::Open(&portalError, cancelled, pointer)) return source;
  if (error) {
    *error =
        "no way to copy the screen in this Wayland session (" + wlrError + "; " + portalError + ")";
  }
  return nullptr;
}

void ForgetScreenChoice() {
  const std::string path = RestoreTokenPath();
  // Nothing kept is nothing to forget.
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace tlvr
