#include "ui/win32/message_pump.h"

#include <windows.h>

namespace tlvr::win32 {

bool PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The main loop ends the program; a loop nested in a handler must
      // not swallow the request.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void WaitPumpingMessages(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + duration;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return;
    if (!PumpMessages()) {
      // With a quit pending the queue never looks empty: sleep the rest.
      Sleep(static_cast<DWORD>(left.count()));
      return;
    }
    // Sleeps until a message arrives or the time is up.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

}  // namespace tlvr::win32
