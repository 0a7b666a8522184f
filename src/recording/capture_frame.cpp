#include "recording/capture_frame.h"

#include "platform/image/bitmap.h"
#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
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
  CaptureProblems& problems = setup.problems ? *setup.problems : RecordingProblems();
  if (setup.area.Width() <= 0 || setup.area.Height() <= 0) {
    problems.NoteUncopied("the area under the frame is empty");
    return number;
  }
  if (setup.screen == nullptr) {
    problems.NoteUncopied("no screen to copy from");
    problems.RequestStop("no screen to copy from");
    return number;
  }
  // Each pool thread keeps its picture between captures, so a capture does
  // not fault in a fresh frame-sized buffer every time.
  thread_local Bitmap picture;
  if (const CopyResult copied = setup.screen->Copy(setup.area, picture); !copied) {
    problems.NoteUncopied(copied.reason);
    if (copied.status == CopyResult::Status::SourceLost) problems.RequestStop(copied.reason);
    return number;
  }
  ForceDirectories(setup.folder);
  if (std::string error; !SaveBmp(picture, FrameFileName(setup.folder, number), &error)) {
    problems.NoteUnsaved(error);
    problems.RequestStop(error);
    return number;
  }
  ForgetOlderFrame(setup.folder, number);
  return number;
}

}  // namespace tlvr
