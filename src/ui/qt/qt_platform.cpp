/*
 * Reads the environment and arguments in one function and decides on the platform in another,
 * which depends on its argument alone.
 */
#include "ui/qt/qt_platform.h"

#include <cstdlib>
#include <cstring>

namespace tlvr {
namespace {

bool Set(const char* value) {
  return value != nullptr && *value != '\0';
}

}  // namespace

PlatformChoice ChoosePlatform(const PlatformSettings& settings) {
  PlatformChoice choice;
  // An empty QT_QPA_PLATFORM is no choice: Qt ignores it too.
  if (settings.onCommandLine || Set(settings.qpaPlatform)) return choice;
  // Outside a Wayland session both strings stay empty, and main leaves the choice to Qt.
  if (!Set(settings.waylandDisplay)) return choice;
  if (!Set(settings.x11Display)) {
    choice.problem =
        "in a Wayland session telvrin runs as an X11 client of XWayland, and DISPLAY is not set "
        "(is XWayland enabled in the compositor?)";
    return choice;
  }
  choice.platform = "xcb";
  return choice;
}

PlatformSettings CurrentPlatformSettings(int argc, char** argv) {
  PlatformSettings settings;
  // These point into the environment rather than to copies, so the settings should be used before
  // the variables change; main calls qputenv only after the choice is made.
  settings.qpaPlatform = std::getenv("QT_QPA_PLATFORM");
  settings.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  settings.x11Display = std::getenv("DISPLAY");
  for (int i = 1; i < argc; ++i) {
    // Qt takes "-platform NAME" and "--platform NAME" alike.
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      settings.onCommandLine = true;
    }
  }
  return settings;
}

}  // namespace tlvr
