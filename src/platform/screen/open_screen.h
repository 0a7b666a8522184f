#pragma once

#include <atomic>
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
// Opening may wait for the user (the portal's dialog), so call it off the
// window's thread; raising `cancelled` (when given) from another thread
// gives up such a wait. `pointer` is whether its copies are to show the
// mouse pointer, for the sources that settle it when opened (see
// ScreenSource::ShowPointer). Call from one thread at a time; the source
// returned is safe to copy from on several threads at once.
std::unique_ptr<ScreenSource> OpenScreen(std::string* error,
                                         const std::atomic<bool>* cancelled = nullptr,
                                         bool pointer = false);

// Forgets the user's kept choice of what to share (the portal's restore
// token), so that the next OpenScreen() asks again. Nothing to forget
// where nothing asks.
void ForgetScreenChoice();

// True when this process runs in a Wayland session (WAYLAND_DISPLAY set),
// also when its window is an X11 client of XWayland.
bool InWaylandSession();

}  // namespace tlvr
