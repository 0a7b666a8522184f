#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/screen/source/rect.h"
#include "platform/screen/source/screen_source.h"
#include "recording/recording_session.h"
#include "recording/recording_state.h"

namespace tlvr {

// What every capture of one recording shares. Read-only once the loop has
// made it, so any number of captures may use it at once.
struct CaptureSetup {
  TRect area;                      // screen coordinates
  std::string folder;              // the frame folder
  ScreenSource* screen = nullptr;  // outlives the recording
  // Where failures are noted; nullptr: the session's.
  CaptureProblems* problems = nullptr;
  // The recording the captures belong to; nullptr: one that always records,
  // saving files only, whose failures go to `problems`, which must then be
  // given.
  std::shared_ptr<RecordingSession> session;
};

// Grabs frame `number` (taken by the loop at launch): copies the area from
// the screen and saves it as number.bmp in the folder (created if missing),
// then hands it on to the session's frame queue, picture and all. A frame
// file appears whole or not at all.
//
// A capture that runs after its recording stopped copies nothing, as does
// one whose folder gate was closed before its save: its number stays without
// a file (noted as called off, not as a problem). A capture that fails
// leaves its number without a file too, which the movie skips, and notes
// why in the problems: a picture that could not be copied (empty area, no
// screen) or saved (a folder that cannot be written, a full disk). A failed
// save, or a screen that is gone, also asks the recording to stop: later
// frames would be lost the same way. Either way the frame queue hears of
// the number. A capture that throws (no memory for its picture, a lock the
// system refused) ends there too: its number without a file, and the reason
// noted as failed; nothing escapes to the thread it runs on. Safe to run on
// several threads at once.
void CaptureFrame(const CaptureSetup& setup, int32_t number);

}  // namespace tlvr
