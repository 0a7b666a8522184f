#pragma once

#include <chrono>

namespace tlvr::win32 {

// Handles every message waiting in the UI thread's queue, then returns. A
// WM_QUIT met on the way is put back for the main loop; false then.
bool PumpMessages();

// Waits `duration` while handling the UI thread's messages as they arrive,
// so that the window keeps painting and answering. UI thread only.
void WaitPumpingMessages(std::chrono::milliseconds duration);

}  // namespace tlvr::win32
