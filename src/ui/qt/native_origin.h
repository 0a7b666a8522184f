#pragma once

#include <optional>

#include <QPoint>
#include <QRect>

class QWidget;

namespace tlvr {

// Where the top-left corner of `window`'s client area is on the screen, in
// the screen's own pixels, as the X server has it. Empty when the window has
// no native window yet or Qt does not run on X11.
//
// QWidget::mapToGlobal() answers in logical pixels, rounded, so at a scale
// factor other than 1 multiplying it back can be a pixel off. UI thread only.
std::optional<QPoint> NativeClientOrigin(const QWidget& window);

// Puts the top-level `window` at `screenRect`, in the screen's own pixels,
// exactly: Qt's own placing takes logical pixels and rounds them. Meant for
// windows the window manager leaves alone (override-redirect), which go
// where they are told. Where Qt does not run on X11 the rectangle is turned
// into logical pixels instead. UI thread only.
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
