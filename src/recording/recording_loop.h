#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/screen_source.h"
#include "recording/capture_area.h"

namespace tlvr {

// Runs one task somewhere else and returns at once.
using TaskLauncher = std::function<void(std::function<void()> task)>;

struct LoopSetup {
  WindowGeometry window;  // snapshot taken when the recording started
  std::string folder;     // the frame folder
  ScreenSource* screen = nullptr;
  TaskLauncher launch;  // where captures run; empty: the default thread pool
};

// Never two capture launches closer than this.
constexpr std::chrono::milliseconds kFramePeriod{33};

// The recording loop: stamps StartTime, resets TotalFrames, computes the
// capture area once and then, while Recording stays up, launches one
// CaptureFrame every kFramePeriod, counted from the moment the previous
// launch returned. Between launches it sleeps until the next one is due, so
// it costs no CPU, and it ends within one period of Recording being lowered.
// It does not wait for the captures it launched.
void RecordingLoop(const LoopSetup& setup);

}  // namespace tlvr
