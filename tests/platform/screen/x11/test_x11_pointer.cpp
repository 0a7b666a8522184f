// The pointer drawn into copies of a real X server: a cursor of known
// pixels and hot spot is shown on the screen of a private Xvfb, the
// pointer is warped to known places over a known picture, and each copy
// must hold the picture with exactly that cursor's pixels at the pointer.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>

#include "platform/screen/x11/x11_screen.h"
#include "platform/screen/x11/xcb_handles.h"
#include "support/x11_pattern.h"

namespace tlvr {
namespace {

using testing::BitmapDifference;
using testing::PrivateXServer;
using testing::X11Pattern;

// A 16 x 16 core cursor: inside `mask` it is opaque, red where `shape` is
// set and black around it; transparent elsewhere. Its hot spot is not at
// its corner, so a cursor placed by its corner shows up wrong.
struct KnownCursor {
  TRect mask;
  TRect shape;
  int hotX, hotY;
  uint32_t red;  // 0x00RRGGBB of the shape

  // The cursor's colour at (x, y) of its picture, or -1 where it is
  // transparent.
  int64_t At(int x, int y) const {
    auto in = [&](const TRect& r) {
      return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
    };
    if (!in(mask)) return -1;
    return in(shape) ? red : 0;
  }
};

const KnownCursor kArrowLike{{1, 0, 9, 12}, {2, 1, 6, 8}, 3, 4, 0xFF0000};
const KnownCursor kBar{{0, 0, 5, 14}, {1, 1, 4, 13}, 2, 7, 0xFF0000};

// A connection of the test's own to the private server, to set the
// screen's cursor and move the pointer.
class PointerControl {
 public:
  explicit PointerControl(const std::string& display) {
    int screen = 0;
    connection_ = ConnectToX(display.c_str(), &screen);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
  }

  // Shows `cursor` wherever no window sets one of its own (the pattern's
  // window sets none).
  void Show(const KnownCursor& cursor) {
    xcb_connection_t* c = connection_.get();
    const xcb_pixmap_t source = Bitmap1(cursor.shape);
    const xcb_pixmap_t mask = Bitmap1(cursor.mask);
    const xcb_cursor_t id = xcb_generate_id(c);
    xcb_create_cursor(c, id, source, mask, 0xFFFF, 0, 0, 0, 0, 0, cursor.hotX, cursor.hotY);
    const uint32_t value = id;
    xcb_change_window_attributes(c, root_, XCB_CW_CURSOR, &value);
    xcb_free_cursor(c, id);
    xcb_free_pixmap(c, source);
    xcb_free_pixmap(c, mask);
    Sync();
  }

  void MoveTo(int x, int y) {
    xcb_warp_pointer(connection_.get(), XCB_NONE, root_, 0, 0, 0, 0, static_cast<int16_t>(x),
                     static_cast<int16_t>(y));
    Sync();
  }

 private:
  // A 16 x 16 one-bit pixmap, set inside `set`.
  xcb_pixmap_t Bitmap1(const TRect& set) {
    xcb_connection_t* c = connection_.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, pixmap, root_, 16, 16);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    uint32_t value = 0;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &value);
    const xcb_rectangle_t all{0, 0, 16, 16};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    value = 1;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &value);
    const xcb_rectangle_t inside{static_cast<int16_t>(set.Left), static_cast<int16_t>(set.Top),
                                 static_cast<uint16_t>(set.Width()),
                                 static_cast<uint16_t>(set.Height())};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &inside);
    xcb_free_gc(c, gc);
    return pixmap;
  }

  // Returns once the server has done all asked so far.
  void Sync() {
    XcbReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(
        connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
  }

  XcbConnection connection_;
  xcb_window_t root_ = 0;
};

// The picture `capture` must give with `cursor`'s hot spot at `pointer`.
Bitmap WithCursor(Bitmap picture, const TRect& capture, const KnownCursor& cursor, int px, int py) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int64_t colour = cursor.At(x, y);
      const int sx = px - cursor.hotX + x - capture.Left;
      const int sy = py - cursor.hotY + y - capture.Top;
      if (colour < 0 || sx < 0 || sy < 0 || sx >= capture.Width() || sy >= capture.Height()) {
        continue;
      }
      picture.SetPixel(sx, sy, static_cast<uint32_t>(colour));
    }
  }
  return picture;
}

class X11PointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = testing::MissingProgram("Xvfb", "xvfb"); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    std::string error;
    // A server of its own: the test moves the pointer and sets the cursor.
    server_ = PrivateXServer::Start("800x600x24", &error);
    ASSERT_NE(server_, nullptr) << error;
    pattern_ = X11Pattern::Show(kPatternArea, 3, &error, server_->Display().c_str());
    ASSERT_NE(pattern_, nullptr) << error;
    screen_ = X11Screen::Open(server_->Display().c_str(), &error);
    ASSERT_NE(screen_, nullptr) << error;
    control_ = std::make_unique<PointerControl>(server_->Display());
  }

  std::string CopyDifference(const TRect& capture, const Bitmap& expected) {
    Bitmap copy;
    const CopyResult copied = screen_->Copy(capture, copy);
    if (!copied) return "copy failed: " + copied.reason;
    return BitmapDifference(expected, copy);
  }

  const TRect kPatternArea{100, 80, 500, 400};
  const TRect kCapture{200, 150, 200 + 131, 150 + 97};  // odd sizes, inside the pattern
  std::unique_ptr<PrivateXServer> server_;
  std::unique_ptr<X11Pattern> pattern_;
  std::unique_ptr<X11Screen> screen_;
  std::unique_ptr<PointerControl> control_;
};

// The cursor at each corner and edge of the area, half in and half out,
// inside it whole, and wholly outside: the copy is the picture with exactly
// the cursor's pixels that lie in the area.
TEST_F(X11PointerTest, DrawsTheCursorAtItsHotSpotClippedToTheArea) {
  control_->Show(kArrowLike);
  ASSERT_TRUE(screen_->ShowPointer(true));
  const TRect& a = kCapture;
  struct Place {
    const char* name;
    int x, y;
  };
  const Place places[] = {
      {"inside", a.Left + 40, a.Top + 30},
      {"top left corner", a.Left, a.Top},
      {"top right corner", a.Right - 2, a.Top - 3},
      {"bottom left corner", a.Left - 4, a.Bottom - 1},
      {"bottom right corner", a.Right, a.Bottom},
      {"left edge", a.Left - 5, a.Top + 50},
      {"right edge", a.Right - 3, a.Top + 50},
      {"top edge", a.Left + 60, a.Top - 6},
      {"bottom edge", a.Left + 60, a.Bottom - 2},
      {"outside", a.Left - 40, a.Top + 20},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    control_->MoveTo(p.x, p.y);
    EXPECT_EQ(CopyDifference(a, WithCursor(pattern_->Expected(a), a, kArrowLike, p.x, p.y)), "");
  }
}

// Unchecked, a copy with the pointer in the middle of the area is the
// picture alone, as copies always were; so is a copy that asks it left
// out while it is shown.
TEST_F(X11PointerTest, LeavesThePointerOutUnlessAsked) {
  control_->Show(kArrowLike);
  control_->MoveTo(kCapture.Left + 40, kCapture.Top + 30);
  EXPECT_EQ(CopyDifference(kCapture, pattern_->Expected(kCapture)), "");
  ASSERT_TRUE(screen_->ShowPointer(true));
  EXPECT_FALSE(screen_->DesktopDrawsPointer());
  Bitmap copy;
  ASSERT_TRUE(screen_->CopyWithoutPointer(kCapture, copy));
  EXPECT_EQ(BitmapDifference(pattern_->Expected(kCapture), copy), "");
  EXPECT_NE(CopyDifference(kCapture, pattern_->Expected(kCapture)), "") << "the pointer shows";
  ASSERT_TRUE(screen_->ShowPointer(false));
  EXPECT_EQ(CopyDifference(kCapture, pattern_->Expected(kCapture)), "");
}

// The image is fetched once while the cursor stays, and again once it
// changes: the next copy shows the new cursor.
TEST_F(X11PointerTest, FetchesTheImageOnlyWhenTheCursorChanges) {
  control_->Show(kArrowLike);
  ASSERT_TRUE(screen_->ShowPointer(true));
  const int x = kCapture.Left + 50, y = kCapture.Top + 40;
  for (int i = 0; i < 5; ++i) {
    control_->MoveTo(x + i, y);
    EXPECT_EQ(CopyDifference(kCapture, WithCursor(pattern_->Expected(kCapture), kCapture,
                                                  kArrowLike, x + i, y)),
              "");
  }
  EXPECT_EQ(screen_->PointerImagesFetched(), 1u);
  control_->Show(kBar);
  EXPECT_EQ(
      CopyDifference(kCapture, WithCursor(pattern_->Expected(kCapture), kCapture, kBar, x + 4, y)),
      "");
  EXPECT_EQ(screen_->PointerImagesFetched(), 2u);
}

}  // namespace
}  // namespace tlvr
