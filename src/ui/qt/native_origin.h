#pragma once

#include <optional>

#include <QPoint>

class QWidget;

namespace tlvr {

// Where the top-left corner of `window`'s client area is on the screen, in
// the screen's own pixels, as the X server has it. Empty when the window has
// no native window yet or Qt does not run on X11.
//
// QWidget::mapToGlobal() answers in logical pixels, rounded, so at a scale
// factor other than 1 multiplying it back can be a pixel off. UI thread only.
std::optional<QPoint> NativeClientOrigin(const QWidget& window);

}  // namespace tlvr
