#pragma once

#include <cstdint>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>

#include "recording/start_mark.h"

namespace tlvr {

// Where the frame shows the start mark: the middle pixel line of each of its
// four sides, in the screen's own pixels, cut to the screens (`screens`, in
// the same pixels) so that no place lies off the desktop, where copies come
// out black. `origin` is the frame's top-left corner on the screen, `size`
// its size in the window's pixels, `ratio` the device pixels per window
// pixel; the sides are `frameWidth` window pixels wide.
// The screens in their own pixels, as FrameMarkPlaces() takes them.
std::vector<QRect> DeviceScreenRects();

StartMark FrameMarkPlaces(QPoint origin, QSize size, qreal ratio, int frameWidth,
                          const std::vector<QRect>& screens, uint32_t rgb);

}  // namespace tlvr
