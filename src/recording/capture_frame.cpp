#include "recording/capture_frame.h"

#include "platform/image/bitmap.h"
#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"
#include "recording/recording_state.h"

namespace tlvr {

namespace {

// Counts a capture at one step while it lives.
class AtStep {
 public:
  explicit AtStep(std::atomic<int32_t>* step) : step_(step) {
    if (step_) step_->fetch_add(1);
  }
  ~AtStep() {
    if (step_) step_->fetch_sub(1);
  }
  AtStep(const AtStep&) = delete;
  AtStep& operator=(const AtStep&) = delete;

 private:
  std::atomic<int32_t>* step_;
};

// The picture a capture copies into: one lent by the frame queue, so that
// the movie can take it as it is, or else the thread's own, kept between
// captures so that no fresh frame-sized buffer is faulted in every time.
struct Picture {
  std::unique_ptr<Bitmap> lent;
  Bitmap& Get() {
    thread_local Bitmap own;
    return lent ? *lent : own;
  }
};

// Copies the area into `picture`; false (noted) when that failed.
bool CopyArea(const CaptureSetup& setup, CaptureProblems& problems, Bitmap& picture) {
  if (setup.area.Width() <= 0 || setup.area.Height() <= 0) {
    problems.NoteUncopied("the area under the frame is empty");
    return false;
  }
  if (setup.screen == nullptr) {
    problems.NoteUncopied("no screen to copy from");
    problems.RequestStop("no screen to copy from");
    return false;
  }
  AtStep copying(setup.session ? &setup.session->copying : nullptr);
  if (const CopyResult copied = setup.screen->Copy(setup.area, picture); !copied) {
    problems.NoteUncopied(copied.reason);
    if (copied.status == CopyResult::Status::SourceLost) problems.RequestStop(copied.reason);
    return false;
  }
  return true;
}

enum class Saved { Yes, No, CalledOff };

Saved SaveFrame(const CaptureSetup& setup, CaptureProblems& problems, const Bitmap& picture,
                int32_t number) {
  AtStep saving(setup.session ? &setup.session->saving : nullptr);
  RecordingSession::SavePass pass;
  if (setup.session) {
    pass = setup.session->EnterFolder();
    if (!pass.open) return Saved::CalledOff;
  }
  // The frame folder, made and locked again if it was removed: a folder at
  // that name that is not ours takes no frame.
  if (std::string error; !ReadyFrameFolder(setup.folder, &error)) {
    problems.NoteUnsaved(error);
    problems.RequestStop(error);
    return Saved::No;
  }
  if (std::string error; !SaveBmp(picture, FrameFileName(setup.folder, number), &error)) {
    problems.NoteUnsaved(error);
    problems.RequestStop(error);
    return Saved::No;
  }
  return Saved::Yes;
}

Saved CopyAndSave(const CaptureSetup& setup, CaptureProblems& problems, Bitmap& picture,
                  int32_t number) {
  // A capture launched before "Parar" still runs: its number is counted in
  // the recording, and the summary says so. One whose recording stopped
  // itself (no room, no screen) or was followed by the next copies nothing.
  if (setup.session && setup.session->Superseded()) return Saved::CalledOff;
  if (problems.StopRequested()) return Saved::CalledOff;
  if (!CopyArea(setup, problems, picture)) return Saved::No;
  return SaveFrame(setup, problems, picture, number);
}

// Copies, saves and hands the frame on; may throw, leaving `picture` with
// what it still holds.
void CaptureAndHandOn(const CaptureSetup& setup, CaptureProblems& problems, FrameQueue* frames,
                      Picture& picture, int32_t number) {
  if (frames) picture.lent = frames->LendPicture();
  const Saved saved = CopyAndSave(setup, problems, picture.Get(), number);
  if (saved == Saved::CalledOff) problems.NoteCalledOff();
  if (!frames) return;
  if (saved == Saved::Yes) {
    frames->Saved(number, std::move(picture.lent));
  } else {
    frames->GiveBack(std::move(picture.lent));
    frames->Missing(number);
  }
}

}  // namespace

void CaptureFrame(const CaptureSetup& setup, int32_t number) {
  CaptureProblems& problems = setup.problems ? *setup.problems : setup.session->Problems();
  FrameQueue* frames = setup.session ? setup.session->Frames() : nullptr;
  Picture picture;
  try {
    CaptureAndHandOn(setup, problems, frames, picture, number);
  } catch (...) {
    // No memory for a frame-sized picture, a lock the system refused: the
    // capture ends here, on the pool's thread, and nobody else would hear
    // of it. Its number still ends, as failed, since the movie waits for
    // every number, and the reason goes where the summary reads it. Should
    // that throw too, the movie gives the number up at the stop.
    if (frames) {
      frames->GiveBack(std::move(picture.lent));
      frames->Missing(number);
    }
    problems.NoteFailed(FailureReason(std::current_exception()));
  }
}

}  // namespace tlvr
