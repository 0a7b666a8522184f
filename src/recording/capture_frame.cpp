#include "recording/capture_frame.h"

#include "platform/bitmap.h"
#include "platform/bmp_file.h"
#include "platform/files.h"
#include "recording/frame_folder.h"
#include "recording/recording_state.h"

namespace tlvr {

namespace {

// How many of the newest frames stay in the page cache.
constexpr int32_t kFramesKeptCached = 4;

// Frames wait on disk until the movie is built; keeping them all cached
// would take fresh memory for every frame, which costs more CPU than the
// copy itself on machines where untouched memory is expensive to fault in
// (measured: 14-23 ms per full-HD frame with, 4 ms without). Dropping the
// cache of a frame written a few frames ago reuses its memory instead; by
// then it is on the disk, and the build reads it back from there.
void ForgetOlderFrame(const std::string& folder, int32_t number) {
  if (number > kFramesKeptCached) DropCachedFile(FrameFileName(folder, number - kFramesKeptCached));
}

}  // namespace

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
  ForgetOlderFrame(setup.folder, number);
  return number;
}

}  // namespace tlvr
