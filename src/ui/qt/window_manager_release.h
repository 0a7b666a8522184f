#pragma once

class QWidget;

namespace tlvr {

// True once the window manager has let go of `window` after it was hidden:
// an X11 window manager that framed it gives it back to the root window
// when it stops managing it, and takes its frame (title bar, border) off
// the screen then. Until that moment what the window covered may still show
// its frame. True at once where Qt does not run on X11 or the window was
// never framed. UI thread only.
bool ReleasedByWindowManager(const QWidget& window);

// True when a compositing manager draws the screen (one owns the X
// selection _NET_WM_CM_Sn, as GNOME Shell does under XWayland): it may
// animate a closing window away after its window manager let it go. False
// on a plain X server, where what a window uncovered shows at once. UI
// thread only.
bool CompositingManagerRunning();

}  // namespace tlvr
