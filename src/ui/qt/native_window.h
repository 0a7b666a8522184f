#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

// Requests to the X server about the program's own top-level windows, for
// what Qt offers no way to ask. UI thread only.

namespace tlvr {

// Puts the top-level `window` at `screenRect`, in the screen's own pixels,
// exactly: Qt's own placing takes logical pixels and rounds them. Meant for
// windows the window manager leaves alone (override-redirect), which go
// where they are told. Where Qt does not run on X11 the rectangle is turned
// into logical pixels instead.
void PlaceNativeWindow(QWidget& window, const QRect& screenRect);

// Asks the window manager to move the top-level `window` with the pointer
// until the left button is let go (_NET_WM_MOVERESIZE), the pointer being
// at `pointer` on the screen, in the screen's own pixels. False where Qt
// does not run on X11.
bool AskWindowManagerToMove(QWidget& window, QPoint pointer);

// Marks the top-level `window` as a utility window (_NET_WM_WINDOW_TYPE):
// a window the compositor need not give the keyboard when it is clicked.
void SetUtilityWindowType(QWidget& window);

}  // namespace tlvr
