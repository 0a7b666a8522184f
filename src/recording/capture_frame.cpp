#include "recording/capture_frame.h"

#include "platform/bitmap.h"
#include "platform/bmp_file.h"
#include "platform/files.h"
#include "recording/frame_folder.h"
#include "recording/recording_state.h"

namespace tlvr {

int32_t CaptureFrame(const CaptureSetup& setup) {
  const int32_t number = TotalFrames.fetch_add(1) + 1;
  if (setup.area.Width() <= 0 || setup.area.Height() <= 0 || setup.screen == nullptr) {
    return number;  // nothing to copy: the number stays without a file
  }
  // Each pool thread keeps its picture between captures, so a capture does
  // not fault in a fresh frame-sized buffer every time.
  thread_local Bitmap picture;
  if (!setup.screen->Copy(setup.area, picture)) return number;  // no file for n
  ForceDirectories(setup.folder);
  // A failed save leaves no file; the gap in the numbering is how the build
  // learns of it, so there is nothing more to report here.
  SaveBmp(picture, FrameFileName(setup.folder, number));
  return number;
}

}  // namespace tlvr
