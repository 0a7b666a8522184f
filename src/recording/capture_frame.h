#pragma once

#include <cstdint>
#include <string>

#include "platform/rect.h"
#include "platform/screen_source.h"

namespace tlvr {

// What every capture of one recording shares. Read-only once the loop has
// made it, so any number of captures may use it at once.
struct CaptureSetup {
  TRect area;                      // screen coordinates
  std::string folder;              // the frame folder
  ScreenSource* screen = nullptr;  // outlives the recording
};

// Grabs one frame: takes the next number n with one atomic increment of
// TotalFrames, copies the area from the screen and saves it as n.bmp in the
// folder (created if missing). A frame file appears whole or not at all.
// Any failure (empty area, no screen, a folder that cannot be written, a
// full disk) ends the capture quietly: n stays used and has no file, and the
// build at stop skips it. Returns n.
// Safe to run on several threads at once.
int32_t CaptureFrame(const CaptureSetup& setup);

}  // namespace tlvr
