// Whether copies of the screen show the start mark: with the pointer left
// out of them, or drawn in by the desktop over part of the frame line, and
// never while the frame line is still without the mark or under a window.

#include <gtest/gtest.h>

#include <vector>

#include "recording/start_mark.h"

namespace tlvr {
namespace {

constexpr uint32_t kMark = 0x010101;

// Something drawn over the screen: a window, or the mouse pointer.
struct Cover {
  TRect at;
  uint32_t rgb;
  bool pointer = false;
};

// A screen whose frame line shows the mark (or black, before it), with
// `covers` over it. The pointer is in every copy where the desktop draws
// it, else only in those that do not ask it left out. A copy of a place
// that meets `failAt` fails.
class FrameScreen : public ScreenSource {
 public:
  bool marked = true;
  bool desktopDrawsPointer = false;
  std::vector<Cover> covers;
  TRect failAt;

  CopyResult Copy(const TRect& area, Bitmap& out) override { return Paint(area, out, true); }
  CopyResult CopyWithoutPointer(const TRect& area, Bitmap& out) override {
    return Paint(area, out, desktopDrawsPointer);
  }
  bool DesktopDrawsPointer() const override { return desktopDrawsPointer; }

 private:
  CopyResult Paint(const TRect& area, Bitmap& out, bool pointer) {
    if (Meets(area, failAt)) return CopyResult::Failure("the stream has no picture yet");
    out.Resize(area.Width(), area.Height());
    for (int32_t y = 0; y < area.Height(); ++y) {
      for (int32_t x = 0; x < area.Width(); ++x)
        out.SetPixel(x, y, At(area.Left + x, area.Top + y, pointer));
    }
    return CopyResult::Ok();
  }
  uint32_t At(int32_t x, int32_t y, bool pointer) const {
    uint32_t rgb = marked ? kMark : 0;
    for (const Cover& cover : covers) {
      if ((!cover.pointer || pointer) && Meets({x, y, x + 1, y + 1}, cover.at)) rgb = cover.rgb;
    }
    return rgb;
  }
  static bool Meets(const TRect& a, const TRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
  }
};

// The middle lines of a frame's sides, as the window gives them.
StartMark FrameMark(const TRect& frame) {
  StartMark mark;
  mark.rgb = kMark;
  mark.places = {{frame.Left, frame.Top, frame.Right, frame.Top + 1},
                 {frame.Left, frame.Bottom - 1, frame.Right, frame.Bottom},
                 {frame.Left, frame.Top, frame.Left + 1, frame.Bottom},
                 {frame.Right - 1, frame.Top, frame.Right, frame.Bottom}};
  return mark;
}

TEST(StartMark, ShowsDespiteThePointerButNeverBeforeTheMarkOrUnderAWindow) {
  constexpr TRect kFrame{100, 100, 700, 500};
  // The pointer, 32 pixels square, over the frame's top left corner.
  const Cover pointer{{90, 92, 122, 124}, 0xFFFFFF, true};
  const Cover dialog{{250, 60, 650, 360}, 0xD6D3CE};
  struct Case {
    const char* what;
    TRect frame;
    bool marked, desktopDrawsPointer;
    std::vector<Cover> covers;
    bool shown;
    const char* why;  // found in the reason when not shown
  } const cases[] = {
      {"the mark alone", kFrame, true, false, {}, true, ""},
      {"a pointer the source draws", kFrame, true, false, {pointer}, true, ""},
      {"a pointer the desktop draws", kFrame, true, true, {pointer}, true, ""},
      {"the largest pointer the desktop draws",
       kFrame,
       true,
       true,
       {{{300, 40, 300 + kPointerSide, 40 + kPointerSide}, 0, true}},
       true,
       ""},
      {"one pixel off",
       kFrame,
       true,
       false,
       {{{400, 499, 401, 500}, 0}},
       false,
       "other colours at (400, 499)"},
      {"the dialog over the frame line",
       kFrame,
       true,
       false,
       {dialog},
       false,
       "other colours from (250, 100) to (649, 100)"},
      {"the dialog, the desktop drawing the pointer",
       kFrame,
       true,
       true,
       {dialog, pointer},
       false,
       "other colours"},
      {"a corner of the dialog no larger than a pointer, and the pointer",
       kFrame,
       true,
       true,
       {pointer, {{660, 470, 720, 530}, 0xD6D3CE}},
       false,
       "other colours"},
      {"no mark yet, the desktop drawing the pointer",
       kFrame,
       false,
       true,
       {pointer},
       false,
       "other colours"},
      // Places that all fit a pointer's square cannot tell it from the
      // frame line before the mark.
      {"a frame smaller than a pointer, no mark yet",
       {100, 100, 180, 160},
       false,
       true,
       {},
       false,
       "other colours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameScreen screen;
    screen.marked = c.marked;
    screen.desktopDrawsPointer = c.desktopDrawsPointer;
    screen.covers = c.covers;
    Bitmap scratch;
    const MarkSeen seen = ShowsMark(screen, FrameMark(c.frame), scratch);
    EXPECT_EQ(seen.shown, c.shown) << seen.why;
    EXPECT_NE(seen.why.find(c.why), std::string::npos) << seen.why;
  }
}

TEST(StartMark, ACopyThatFailsIsNoMarkAndSaysWhy) {
  FrameScreen screen;
  screen.failAt = {400, 499, 401, 500};
  Bitmap scratch;
  const MarkSeen seen = ShowsMark(screen, FrameMark({100, 100, 700, 500}), scratch);
  EXPECT_FALSE(seen.shown);
  EXPECT_EQ(seen.why, "the screen could not be copied: the stream has no picture yet");
}

}  // namespace
}  // namespace tlvr
