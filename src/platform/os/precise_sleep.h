#pragma once

#include <chrono>

namespace tlvr {

// Sleeps until `at` on the monotonic clock, waking within about a
// millisecond of it. A plain sleep on Windows wakes on the system's timer
// tick, 15.6 ms by default: a 33 ms wait would last 47 ms there, and a
// recording paced by it would make 21 frames a second instead of 30.
void SleepUntil(std::chrono::steady_clock::time_point at);

}  // namespace tlvr
