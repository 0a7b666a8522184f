#pragma once

#include <memory>
#include <string>

#include "platform/screen/source/screen_source.h"

namespace tlvr {

// The one place that picks the screen source for this session:
//   - an X11 session (no WAYLAND_DISPLAY): the X server, with MIT-SHM;
//   - a Wayland session: the compositor's own screen copy
//     (wlr-screencopy) where it offers it, else the ScreenCast portal
//     with PipeWire;
//   - Windows: GDI.
// Returns nullptr and says why in `error` when no source can be had.
// Call from one thread at a time; the source returned is safe to copy from
// on several threads at once.
std::unique_ptr<ScreenSource> OpenScreen(std::string* error);

// True when this process runs in a Wayland session (WAYLAND_DISPLAY set),
// also when its window is an X11 client of XWayland.
bool InWaylandSession();

}  // namespace tlvr
