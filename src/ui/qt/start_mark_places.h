#pragma once

#include <vector>

#include <QRect>

#include "platform/screen/source/rect.h"

namespace tlvr {

// The screens in their own pixels, as FrameMarkPlaces()
// (ui/start_mark_layout.h) takes them.
std::vector<QRect> DeviceScreenRects();
std::vector<TRect> DeviceScreens();

}  // namespace tlvr
