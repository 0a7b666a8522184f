#pragma once

#include <cstdint>
#include <string>

#include "platform/screen/source/rect.h"
#include "platform/screen/source/screen_source.h"
#include "recording/recording_state.h"

namespace tlvr {

// What every capture of one recording shares. Read-only once the loop has
// made it, so any number of captures may use it at once.
struct CaptureSetup {
  TRect area;                      // screen coordinates
  std::string folder;              // the frame folder
  ScreenSource* screen = nullptr;  // outlives the recording
  // Where failures are noted; nullptr: RecordingProblems().
  CaptureProblems* problems = nullptr;
};

// Grabs one frame: takes the next number n with one atomic increment of
// TotalFrames, copies the area from the screen and saves it as n.bmp in the
// folder (created if missing). A frame file appears whole or not at all.
// A capture that fails leaves n without a file, which the build skips, and
// notes why in the problems: a picture that could not be copied (empty area,
// no screen) or saved (a folder that cannot be written, a full disk). A
// failed save, or a screen that is gone, also asks the recording to stop:
// later frames would be lost the same way. Returns n.
// Safe to run on several threads at once.
int32_t CaptureFrame(const CaptureSetup& setup);

}  // namespace tlvr
