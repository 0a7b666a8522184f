// telvrin: records the part of the screen under its see-through frame.

#include <windows.h>

#include <commctrl.h>

#include "platform/os/thread_pool.h"
#include "recording/recording_state.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/form_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  int status = 0;
  {
    tlvr::win32::FormWindow form1(instance);
    if (!form1.Create(show)) {
      MessageBoxW(nullptr, L"The window could not be created.", tlvr::win32::kMessageTitle,
                  MB_OK | MB_ICONERROR);
      return 1;
    }
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
      if (form1.HandleKeyboard(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (got == 0) status = static_cast<int>(msg.wParam);
  }

  // The window only closes once a recording has been stopped and built, but
  // the loop can also end by other means (a session ending): lower the flag
  // so that a loop still polling ends, and let every capture finish before
  // the pool and the screen go away.
  tlvr::Recording = false;
  tlvr::DefaultThreadPool().Drain();
  return status;
}
