#include "platform/screen/windows/gdi_screen.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tlvr {
namespace {

// A known picture on the screen at a known place: a topmost popup window
// without a frame, painted from a DIB in which every pixel has a colour of
// its own, so a pixel copied from the wrong row or column, or rows in the
// wrong order, cannot go unseen. Use from the thread that made it.
class PatternWindow {
 public:
  // Shows pattern `seed` over `area` (parts off the screen are not seen)
  // and returns once it is on the screen. nullptr with `error` filled when
  // the window cannot be made or is not seen within 10 seconds.
  static std::unique_ptr<PatternWindow> Show(const TRect& area, uint32_t seed, std::string* error) {
    std::unique_ptr<PatternWindow> pattern(new PatternWindow(area));
    pattern->Paint(seed);
    if (!pattern->Create(error) || !pattern->WaitShown(error)) return nullptr;
    return pattern;
  }
  ~PatternWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
    PumpMessages();
  }
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;

  // Shows pattern `seed` instead, and returns once it is on the screen.
  std::string Redraw(uint32_t seed) {
    Paint(seed);
    InvalidateRect(window_, nullptr, FALSE);
    UpdateWindow(window_);
    std::string error;
    WaitShown(&error);
    return error;
  }

  // Makes the window the foreground one, and with it this thread's input
  // the one whose cursor the system shows; "" once it is.
  std::string Activate() {
    SetForegroundWindow(window_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (GetForegroundWindow() != window_) {
      if (std::chrono::steady_clock::now() > deadline) {
        return "the pattern window did not come to the foreground within 10 s";
      }
      PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  // Colour 0x00RRGGBB of pattern `seed` at (dx, dy) from the top-left
  // corner, in a pattern `width` pixels wide. Pixel numbers times an odd
  // number, modulo 2^24, never repeat.
  static uint32_t Colour(int32_t dx, int32_t dy, int32_t width, uint32_t seed) {
    const auto index =
        static_cast<uint32_t>(dy) * static_cast<uint32_t>(width) + static_cast<uint32_t>(dx);
    return (index * 0x9E3779B1u + seed * 0x6B43A9u) & 0xFFFFFFu;
  }

  // The picture a copy of `capture` must give when all of it that lies on
  // `screen` lies inside the pattern: the pattern there, black beyond the
  // screen, every pixel opaque.
  Bitmap Expected(const TRect& capture, const TRect& screen) const {
    Bitmap expected(capture.Width(), capture.Height(), 32);
    for (int32_t y = 0; y < capture.Height(); ++y) {
      for (int32_t x = 0; x < capture.Width(); ++x) {
        const int32_t sx = capture.Left + x, sy = capture.Top + y;
        const bool onScreen =
            sx >= screen.Left && sx < screen.Right && sy >= screen.Top && sy < screen.Bottom;
        const uint32_t colour =
            onScreen ? Colour(sx - area_.Left, sy - area_.Top, area_.Width(), seed_) : 0;
        expected.SetPixel(x, y, colour | 0xFF000000u);
      }
    }
    return expected;
  }

 private:
  explicit PatternWindow(const TRect& area) : area_(area) {}

  static constexpr wchar_t kClass[] = L"TlvrTestPattern";

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<PatternWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_ERASEBKGND) return 1;  // the picture covers all of it
    if (message == WM_PAINT && self != nullptr) {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof info.bmiHeader;
      info.bmiHeader.biWidth = self->area_.Width();
      info.bmiHeader.biHeight = -self->area_.Height();  // top row first
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      SetDIBitsToDevice(dc, 0, 0, self->area_.Width(), self->area_.Height(), 0, 0, 0,
                        self->area_.Height(), self->pixels_.data(), &info, DIB_RGB_COLORS);
      EndPaint(window, &paint);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void Paint(uint32_t seed) {
    seed_ = seed;
    pixels_.resize(static_cast<size_t>(area_.Width()) * area_.Height());
    for (int32_t y = 0; y < area_.Height(); ++y) {
      for (int32_t x = 0; x < area_.Width(); ++x) {
        pixels_[static_cast<size_t>(y) * area_.Width() + x] = Colour(x, y, area_.Width(), seed);
      }
    }
  }

  bool Create(std::string* error) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);  // fails harmlessly when registered before
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClass, L"",
                              WS_POPUP, area_.Left, area_.Top, area_.Width(), area_.Height(),
                              nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window_ == nullptr) {
      *error = "CreateWindowEx failed (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
    return true;
  }

  static void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Pumps messages until the screen shows the first and the last pixel of
  // the pattern that lie on it, read one at a time with GetPixel.
  bool WaitShown(std::string* error) {
    const TRect screen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                       GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                       GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    const int32_t left = std::max(area_.Left, screen.Left), top = std::max(area_.Top, screen.Top);
    const int32_t right = std::min(area_.Right, screen.Right) - 1;
    const int32_t bottom = std::min(area_.Bottom, screen.Bottom) - 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      PumpMessages();
      if (Shows(left, top) && Shows(right, bottom)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "the pattern did not appear on the screen within 10 s";
    return false;
  }

  bool Shows(int32_t x, int32_t y) const {
    HDC dc = GetDC(nullptr);
    const COLORREF seen = GetPixel(dc, x, y);  // 0x00BBGGRR
    ReleaseDC(nullptr, dc);
    const uint32_t want = Colour(x - area_.Left, y - area_.Top, area_.Width(), seed_);
    return seen == RGB(want >> 16 & 0xFF, want >> 8 & 0xFF, want & 0xFF);
  }

  TRect area_;
  uint32_t seed_ = 0;
  std::vector<uint32_t> pixels_;  // 0x00RRGGBB, top row first
  HWND window_ = nullptr;
};

// A cursor of known pixels, 32 x 32 with its hot spot at (5, 9), so that
// a pointer drawn with its corner rather than its hot spot at the pointer's
// place is seen. Its pixels are opaque, see-through and half see-through,
// in diagonal stripes, each of a colour of its own.
class KnownCursor {
 public:
  static constexpr int kSide = 32;
  static constexpr int kHotX = 5;
  static constexpr int kHotY = 9;

  // nullptr with `error` filled when the system refuses it.
  static std::unique_ptr<KnownCursor> Make(std::string* error) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kSide;
    info.bmiHeader.biHeight = -kSide;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The mask: set (the screen kept) where the colour is wholly see-through.
    std::vector<uint8_t> maskBits(kSide * kSide / 8);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        if (colour != nullptr) static_cast<uint32_t*>(bits)[y * kSide + x] = Pixel(x, y);
        if (Pixel(x, y) >> 24 == 0) maskBits[(y * kSide + x) / 8] |= 0x80 >> (x % 8);
      }
    }
    HBITMAP mask = CreateBitmap(kSide, kSide, 1, 1, maskBits.data());
    ICONINFO icon{FALSE, kHotX, kHotY, mask, colour};
    HCURSOR cursor = colour != nullptr && mask != nullptr ? CreateIconIndirect(&icon) : nullptr;
    if (cursor == nullptr) *error = "no cursor made (error " + std::to_string(GetLastError()) + ")";
    if (colour != nullptr) DeleteObject(colour);  // the cursor has copies of its own
    if (mask != nullptr) DeleteObject(mask);
    return cursor == nullptr ? nullptr : std::unique_ptr<KnownCursor>(new KnownCursor(cursor));
  }
  ~KnownCursor() {
    if (GetCursor() == cursor_) SetCursor(nullptr);
    DestroyCursor(cursor_);
  }
  KnownCursor(const KnownCursor&) = delete;
  KnownCursor& operator=(const KnownCursor&) = delete;

  HCURSOR Handle() const { return cursor_; }

  // Pixel (x, y) as 0xAARRGGBB, its colour not multiplied by its alpha, as
  // a cursor's colour bitmap holds it.
  static uint32_t Pixel(int x, int y) {
    static constexpr uint32_t kAlpha[] = {0, 255, 128, 255};
    const uint32_t alpha = kAlpha[(x + y) % 4];
    if (alpha == 0) return 0;
    const auto index = static_cast<uint32_t>(y * kSide + x);
    return alpha << 24 | ((index * 0x2545F491u + 0x5A5A5Au) & 0xFFFFFFu);
  }

  // Blends the cursor, its hot spot at `at`, over `expected`, the picture
  // a copy of `capture` gives without it: its parts inside both the
  // capture and `screen`. Half see-through pixels may be a little off,
  // as blending rounds: `slack` (one a pixel of `expected`) says by how
  // much.
  static void DrawOver(POINT at, const TRect& capture, const TRect& screen, Bitmap& expected,
                       std::vector<uint8_t>& slack) {
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int32_t sx = at.x - kHotX + x, sy = at.y - kHotY + y;
        if (sx < std::max(capture.Left, screen.Left) ||
            sx >= std::min(capture.Right, screen.Right) || sy < std::max(capture.Top, screen.Top) ||
            sy >= std::min(capture.Bottom, screen.Bottom)) {
          continue;
        }
        const int32_t fx = sx - capture.Left, fy = sy - capture.Top;
        const uint32_t cursor = Pixel(x, y), picture = expected.Pixel(fx, fy);
        const uint32_t alpha = cursor >> 24;
        uint32_t blended = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          const uint32_t c = cursor >> shift & 0xFF, p = picture >> shift & 0xFF;
          blended |= (c * alpha + p * (255 - alpha) + 127) / 255 << shift;
        }
        expected.SetPixel(fx, fy, blended | 0xFF000000u);
        if (alpha != 0 && alpha != 255) slack[static_cast<size_t>(fy) * capture.Width() + fx] = 2;
      }
    }
  }

 private:
  explicit KnownCursor(HCURSOR cursor) : cursor_(cursor) {}
  HCURSOR cursor_;
};

// "" when both are the same size and every byte of every pixel matches,
// the fourth too, each colour byte within the pixel's `slack` (one a pixel,
// row by row from the top; none when empty); otherwise the first pixel that
// differs.
std::string Difference(const Bitmap& expected, const Bitmap& actual,
                       const std::vector<uint8_t>& slack = {}) {
  if (expected.Width() != actual.Width() || expected.Height() != actual.Height() ||
      expected.BitsPerPixel() != actual.BitsPerPixel()) {
    return "size " + std::to_string(actual.Width()) + "x" + std::to_string(actual.Height()) + "x" +
           std::to_string(actual.BitsPerPixel()) + ", expected " +
           std::to_string(expected.Width()) + "x" + std::to_string(expected.Height()) + "x32";
  }
  for (int32_t y = 0; y < expected.Height(); ++y) {
    for (int32_t x = 0; x < expected.Width(); ++x) {
      uint32_t e, a;
      std::memcpy(&e, expected.RowFromTop(y) + 4 * x, 4);
      std::memcpy(&a, actual.RowFromTop(y) + 4 * x, 4);
      const int allowed = slack.empty() ? 0 : slack[static_cast<size_t>(y) * expected.Width() + x];
      bool same = e >> 24 == a >> 24;
      for (int shift = 0; shift < 24; shift += 8) {
        same = same && std::abs(static_cast<int>(e >> shift & 0xFF) -
                                static_cast<int>(a >> shift & 0xFF)) <= allowed;
      }
      if (!same) {
        char text[80];
        std::snprintf(text, sizeof text, "pixel (%d, %d) is %08X, expected %08X (A, R, G, B)", x, y,
                      a, e);
        return text;
      }
    }
  }
  return "";
}

// Runs every case twice: with DIB sections kept between copies, and with a
// new one for each copy.
class GdiScreenCopy : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string error;
    screen_ = GdiScreen::Open(&error);
    ASSERT_NE(screen_, nullptr) << error;
    screen_->KeepDibSections(GetParam());
    virtual_ = screen_->VirtualScreen();
    ASSERT_GE(virtual_.Width(), 640);
    ASSERT_GE(virtual_.Height(), 480);
  }

  std::unique_ptr<PatternWindow> Show(const TRect& area, uint32_t seed = 1) {
    std::string error;
    auto pattern = PatternWindow::Show(area, seed, &error);
    EXPECT_NE(pattern, nullptr) << error;
    return pattern;
  }

  void ExpectCopy(const PatternWindow& pattern, const TRect& capture) {
    SCOPED_TRACE("area " + std::to_string(capture.Width()) + "x" +
                 std::to_string(capture.Height()) + " at (" + std::to_string(capture.Left) + ", " +
                 std::to_string(capture.Top) + ")");
    Bitmap copy;
    const CopyResult copied = screen_->Copy(capture, copy);
    ASSERT_TRUE(copied) << copied.reason;
    EXPECT_EQ(Difference(pattern.Expected(capture, virtual_), copy), "");
  }

  // The virtual screen's corner, moved by (dx, dy).
  int32_t Left(int32_t dx = 0) const { return virtual_.Left + dx; }
  int32_t Top(int32_t dy = 0) const { return virtual_.Top + dy; }
  int32_t Right(int32_t dx = 0) const { return virtual_.Right + dx; }
  int32_t Bottom(int32_t dy = 0) const { return virtual_.Bottom + dy; }

  std::unique_ptr<GdiScreen> screen_;
  TRect virtual_;
};

TEST_P(GdiScreenCopy, CopiesExactlyThePixelsOfTheArea) {
  const TRect area{Left(101), Top(61), Left(101 + 173), Top(61 + 91)};  // odd sizes and place
  auto pattern = Show(area);
  ASSERT_NE(pattern, nullptr);
  ExpectCopy(*pattern, area);
  ExpectCopy(*pattern, TRect{Left(120), Top(70), Left(121), Top(71)});  // one pixel
  ExpectCopy(*pattern, TRect{Left(150), Top(80), Left(273), Top(151)});
  ExpectCopy(*pattern, TRect{Left(102), Top(62), Left(103), Top(151)});  // one column

  ASSERT_EQ(pattern->Redraw(7), "");  // a later copy sees the new picture
  ExpectCopy(*pattern, area);
}

// Parts of the area beyond each edge of the virtual screen come out opaque
// black, the rest is copied.
TEST_P(GdiScreenCopy, BlackenedBeyondTheVirtualScreen) {
  {
    auto pattern = Show(TRect{Right(-120), Bottom(-70), Right(), Bottom()});
    ASSERT_NE(pattern, nullptr);
    ExpectCopy(*pattern, TRect{Right(-120), Bottom(-70), Right(45), Bottom(33)});
    ExpectCopy(*pattern, TRect{Right(-60), Bottom(-10), Right(1), Bottom(1)});
    ExpectCopy(*pattern, TRect{Right(-1), Bottom(-1), Right(7), Bottom(3)});   // one pixel on it
    ExpectCopy(*pattern, TRect{Right(10), Bottom(5), Right(50), Bottom(35)});  // wholly off
  }
  auto pattern = Show(TRect{Left(), Top(), Left(90), Top(60)});
  ASSERT_NE(pattern, nullptr);
  ExpectCopy(*pattern, TRect{Left(-31), Top(-17), Left(60), Top(40)});
  ExpectCopy(*pattern, TRect{Left(-5), Top(10), Left(1), Top(59)});     // one column on it
  ExpectCopy(*pattern, TRect{Left(-50), Top(-40), Left(-1), Top(-3)});  // wholly off
}

TEST_P(GdiScreenCopy, RefusesEmptyAndHugeAreasSayingWhy) {
  struct Case {
    TRect area;
    const char* says;
  };
  for (const Case& c :
       {Case{{10, 10, 10, 20}, "empty (0 x 10)"}, Case{{10, 10, 20, 10}, "empty (10 x 0)"},
        Case{{10, 10, 5, 20}, "empty (-5 x 10)"}, Case{{10, 10, 20, -5}, "empty (10 x -15)"},
        Case{{0, 0, 40000, 10}, "(40000 x 10) has a side over 32768 pixels"}}) {
    SCOPED_TRACE(c.says);
    Bitmap copy(5, 5, 32);
    const CopyResult copied = screen_->Copy(c.area, copy);
    EXPECT_EQ(copied.status, CopyResult::Status::Failed);
    EXPECT_NE(copied.reason.find(c.says), std::string::npos) << copied.reason;
  }
}

// Copies from several threads at once, of two sizes so that DIB sections
// are reused and replaced by bigger ones while others are in use.
TEST_P(GdiScreenCopy, SeveralThreadsCopyAtOnce) {
  const TRect area{Left(300), Top(200), Left(300 + 240), Top(200 + 150)};
  auto pattern = Show(area, 3);
  ASSERT_NE(pattern, nullptr);
  const TRect small{Left(310), Top(205), Left(310 + 37), Top(205 + 19)};
  const Bitmap expectedArea = pattern->Expected(area, virtual_);
  const Bitmap expectedSmall = pattern->Expected(small, virtual_);

  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      Bitmap copy;
      for (int i = 0; i < 40 && failures[t].empty(); ++i) {
        const bool big = (i + t) % 2 == 0;
        if (const CopyResult copied = screen_->Copy(big ? area : small, copy); !copied) {
          failures[t] = "copy failed: " + copied.reason;
        } else {
          failures[t] = Difference(big ? expectedArea : expectedSmall, copy);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// The pointer in copies: the known cursor, set by this thread while its
// window is in the foreground (GetCursorInfo tells the foreground input's
// cursor), its hot spot put at places in and around the area; never in a
// copy that asks it left out.
TEST_P(GdiScreenCopy, DrawsThePointerAtItsHotSpotWhenAsked) {
  auto pattern = Show(TRect{Left(), Top(), Left(320), Top(240)}, 5);
  ASSERT_NE(pattern, nullptr);
  ASSERT_EQ(pattern->Activate(), "");
  std::string error;
  auto cursor = KnownCursor::Make(&error);
  ASSERT_NE(cursor, nullptr) << error;

  struct Case {
    const char* what;
    TRect area;
    POINT at;  // the hot spot
    bool show;
    bool hidden;  // by ShowCursor(FALSE), as players hide it
  };
  const TRect area{Left(101), Top(61), Left(101 + 173), Top(61 + 91)};
  for (const Case& c : {
           Case{"inside the area", area, {Left(160), Top(100)}, true, false},
           Case{"its picture past the area's top left", area, {Left(103), Top(64)}, true, false},
           Case{"its picture past the area's bottom right",
                area,
                {Left(271), Top(150)},
                true,
                false},
           Case{"the area partly off the screen",
                TRect{Left(-40), Top(-30), Left(100), Top(80)},
                {Left(20), Top(30)},
                true,
                false},
           Case{"its picture past the screen's top left",
                TRect{Left(-40), Top(-30), Left(100), Top(80)},
                {Left(2), Top(3)},
                true,
                false},
           Case{"outside the area, near it", area, {Left(60), Top(40)}, true, false},
           Case{"not asked for", area, {Left(160), Top(100)}, false, false},
           Case{"hidden", area, {Left(160), Top(100)}, true, true},
       }) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetCursorPos(c.at.x, c.at.y));
    SetCursor(cursor->Handle());
    ASSERT_EQ(screen_->ShowPointer(c.show).status, PointerAnswer::Status::Done);
    if (c.hidden) ShowCursor(FALSE);
    Bitmap copy, without;
    const CopyResult copied = screen_->Copy(c.area, copy);
    const CopyResult copiedWithout = screen_->CopyWithoutPointer(c.area, without);
    if (c.hidden) ShowCursor(TRUE);
    ASSERT_TRUE(copied) << copied.reason;
    ASSERT_TRUE(copiedWithout) << copiedWithout.reason;

    Bitmap expected = pattern->Expected(c.area, virtual_);
    std::vector<uint8_t> slack(static_cast<size_t>(c.area.Width()) * c.area.Height());
    EXPECT_EQ(Difference(expected, without, slack), "") << "with the pointer asked left out";
    if (c.show && !c.hidden) KnownCursor::DrawOver(c.at, c.area, virtual_, expected, slack);
    EXPECT_EQ(Difference(expected, copy, slack), "");
  }
}

INSTANTIATE_TEST_SUITE_P(DibSections, GdiScreenCopy, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Kept" : "Fresh"; });

}  // namespace
}  // namespace tlvr
