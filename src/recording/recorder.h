#pragma once

#include <chrono>
#include <cstddef>

#include "recording/capture_area.h"

namespace tlvr {

// Starts a recording of the area under the window described by `window`:
// raises Recording and launches the recording loop on the default thread
// pool, capturing from the default X screen into GetPath(). Returns at once.
// Call from the UI thread.
void StartRecording(const WindowGeometry& window);

// Captures launched by any recording loop and not yet finished.
// Safe from any thread.
size_t CapturesInFlight();

// Waits until CapturesInFlight() is 0 and no recording loop runs, or
// `timeout` passed. True when nothing is in flight.
bool WaitForCaptures(std::chrono::milliseconds timeout);

}  // namespace tlvr
