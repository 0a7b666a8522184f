#include "ui/win32/build_window_win32.h"

#include <commctrl.h>

#include "ui/win32/dialogs.h"
#include "ui/win32/message_pump.h"

namespace tlvr::win32 {

BuildWindow MakeBuildWindow(HWND prog, HWND owner, bool compress, std::string fileName) {
  BuildWindow w;
  w.showProgress = [prog](int32_t maximum) {
    SendMessageW(prog, PBM_SETRANGE32, 0, maximum);
    SendMessageW(prog, PBM_SETPOS, 0, 0);
    ShowWindow(prog, SW_SHOW);
  };
  w.setProgress = [prog](int32_t position) { SendMessageW(prog, PBM_SETPOS, position, 0); };
  w.hideProgress = [prog] { ShowWindow(prog, SW_HIDE); };
  w.processMessages = [] { PumpMessages(); };
  w.showMessage = [owner](const std::string& text) {
    ShowMessage(owner, text, MB_OK | MB_ICONINFORMATION);
  };
  w.compress = compress;
  w.fileName = std::move(fileName);
  return w;
}

BuildServices MakeBuildServices() {
  BuildServices s;
  s.wait = WaitPumpingMessages;
  return s;
}

}  // namespace tlvr::win32
