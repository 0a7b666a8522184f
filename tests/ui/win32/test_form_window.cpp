// The start mark as the Win32 window paints it, under Wine: where the
// window says it shows, a copy of the real screen shows it, also with the
// window partly off the screen and with the pointer resting on the frame
// line; and the frame is black again once the mark is taken away.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "platform/screen/windows/gdi_screen.h"
#include "recording/start_mark.h"
#include "ui/win32/form_window.h"
#include "ui/win32/message_pump.h"

namespace tlvr {
namespace {

using namespace std::chrono_literals;

// A window below the form that covers the whole desktop in a colour that
// is neither black nor the mark, so that a place off the frame line cannot
// pass.
class Backdrop {
 public:
  Backdrop() {
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
    c.lpszClassName = L"TlvrTestBackdrop";
    RegisterClassW(&c);
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    window_ =
        CreateWindowExW(WS_EX_NOACTIVATE, c.lpszClassName, L"", WS_POPUP | WS_VISIBLE, left, top,
                        GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN),
                        nullptr, nullptr, c.hInstance, nullptr);
    UpdateWindow(window_);
  }
  ~Backdrop() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;
  bool Shown() const { return window_ != nullptr; }

 private:
  HWND window_ = nullptr;
};

// Copies of the screen show `mark`, within five seconds, the window's
// messages handled meanwhile.
bool Shows(ScreenSource& screen, const StartMark& mark) {
  Bitmap scratch;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!ShowsMark(screen, mark, scratch)) {
    if (std::chrono::steady_clock::now() > end) return false;
    win32::WaitPumpingMessages(20ms);
  }
  return true;
}

// Whether a copy of `place` shows anything but `rgb`.
bool ShowsOtherThan(ScreenSource& screen, const TRect& place, uint32_t rgb) {
  Bitmap copy;
  if (!screen.Copy(place, copy)) return false;
  for (int32_t y = 0; y < copy.Height(); ++y) {
    for (int32_t x = 0; x < copy.Width(); ++x) {
      if (copy.Pixel(x, y) != rgb) return true;
    }
  }
  return false;
}

TEST(FormWindowStartMark, ShowsWhereTheWindowSaysAndGoesAway) {
  Backdrop backdrop;
  ASSERT_TRUE(backdrop.Shown());
  std::string error;
  auto screen = GdiScreen::Open(&error);
  ASSERT_NE(screen, nullptr) << error;
  win32::FormWindow form(GetModuleHandleW(nullptr));
  ASSERT_TRUE(form.Create(SW_SHOWNORMAL)) << GetLastError();

  const struct {
    const char* what;
    POINT at;
    bool pointerOnLine;
  } cases[] = {
      {"on the screen", {100, 90}, false},
      {"partly off the screen", {-120, -40}, false},
      {"the pointer on the frame line", {100, 90}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetWindowPos(form.Window(), nullptr, c.at.x, c.at.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(screen->ShowPointer(c.pointerOnLine).status, PointerAnswer::Status::Done);
    win32::WaitPumpingMessages(200ms);

    const StartMark mark = form.MarkFrame(true);
    ASSERT_FALSE(mark.Empty());
    if (c.pointerOnLine) {
      const TRect& top = mark.places[0];
      SetCursorPos((top.Left + top.Right) / 2, top.Top);
      win32::WaitPumpingMessages(100ms);
    }
    EXPECT_TRUE(Shows(*screen, mark));
    if (c.pointerOnLine) {
      EXPECT_TRUE(ShowsOtherThan(*screen, mark.places[0], mark.rgb))
          << "no pointer on the frame line: the case proves nothing";
    }
    EXPECT_TRUE(form.MarkFrame(false).Empty());
    StartMark black = mark;
    black.rgb = 0;
    EXPECT_TRUE(Shows(*screen, black));
  }
  ASSERT_EQ(screen->ShowPointer(false).status, PointerAnswer::Status::Done);
  DestroyWindow(form.Window());
  win32::PumpMessages();
}

}  // namespace
}  // namespace tlvr
