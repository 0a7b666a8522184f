#pragma once

#include <cstdint>
#include <string>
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

// The side of the largest mouse pointer a desktop draws, in screen pixels,
// with room for its shadow: GNOME's largest cursor is 96 pixels.
constexpr int32_t kPointerSide = 128;

// What copies of the screen showed of a start mark.
struct MarkSeen {
  bool shown = false;
  std::string why;  // when not shown: what the copies showed, or why none was made
  explicit operator bool() const { return shown; }
};

// Whether copies of every place of `mark` from `screen` show only its
// colour. They are made without the mouse pointer (CopyWithoutPointer), so
// that a pointer resting on the frame line does not hide the mark. Where
// the desktop draws the pointer into the pictures all the same
// (DesktopDrawsPointer), the mark also counts as shown when every pixel
// of its places that is not in its colour lies within one square of
// kPointerSide, provided its places do not: a frame line without the mark,
// or one that a window still covers beyond a pointer's size, never passes.
// `scratch` holds the copies.
MarkSeen ShowsMark(ScreenSource& screen, const StartMark& mark, Bitmap& scratch);

}  // namespace tlvr
