#pragma once

#include <string>

namespace tlvr {

// What decides the Qt platform plugin the program runs on. Each string is
// null when its variable is not set.
struct PlatformSettings {
  const char* qpaPlatform = nullptr;     // QT_QPA_PLATFORM
  const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
  const char* x11Display = nullptr;      // DISPLAY
  bool onCommandLine = false;            // -platform was given
};

struct PlatformChoice {
  std::string platform;  // to ask Qt for (QT_QPA_PLATFORM); empty: Qt's own choice
  std::string problem;   // why the program cannot start; empty when it can
};

// The platform to run on. In a Wayland session Qt would open a native
// Wayland window, which is never told where it is on the screen; as an X11
// client of XWayland it can ask the X server, whose coordinates are the
// compositor's layout coordinates on wlroots compositors. So there the
// program asks for xcb, unless the user chose a platform. Without XWayland
// (no DISPLAY) it cannot know what it would record, and says so.
PlatformChoice ChoosePlatform(const PlatformSettings& settings);

// The settings of this process: its environment and arguments.
PlatformSettings CurrentPlatformSettings(int argc, char** argv);

}  // namespace tlvr
