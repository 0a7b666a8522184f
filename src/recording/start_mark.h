#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/bitmap.h"
#include "platform/screen/source/screen_source.h"

namespace tlvr {

// A sign the window paints beside the capture area just before a recording
// starts, after the save dialog has closed: a colour no one can tell from
// the frame's black, on pixels of the frame line. A copy of the screen that
// shows it was made after the dialog had gone, whatever the screen source
// lags behind (a compositor that draws in software on a busy machine can
// stream the screen of a second ago). The first frame waits for it.
struct StartMark {
  std::vector<TRect> places;  // screen coordinates, each wholly on the desktop
  uint32_t rgb = 0;           // 0x00RRGGBB
  bool Empty() const { return places.empty(); }
};

// True when copies of every place of `mark` from `screen` show only its
// colour. `scratch` holds the copies.
bool ShowsMark(ScreenSource& screen, const StartMark& mark, Bitmap& scratch);

}  // namespace tlvr
