#include "ui/form_actions.h"

#include <thread>

#include "movie/live/movie_recording.h"
#include "movie/repair/movie_repair.h"
#include "recording/frame_folder.h"
#include "recording/recorder.h"
#include "recording/recording_state.h"

namespace tlvr {

void FormActions::Iniciar() {
  // Reached while a build processes events, or by a click queued before the
  // button was disabled: a second recording must not start beside the first.
  if (BuildRunning() || Recording || preparing_ || repairing_) return;
  // Whatever would spoil the recording is found before the user is asked
  // for a name, not at the end.
  const TRect area = CaptureArea(toolkit_.captureGeometry());
  // "Cursor" counts as it is now, like "Compactado".
  const bool pointer = toolkit_.pointerChecked && toolkit_.pointerChecked();
  StartCheck check = PrepareWhileWaiting(area, pointer);
  if (StartGivenUp(check)) return;
  if (!check && check.canChooseAgain) {
    // The reason is in the question: a no needs no further word.
    if (!toolkit_.askYesNo("Cannot start recording: " + check.problem +
                           "\nChoose the monitors to share again?")) {
      return;
    }
    ChooseScreenAgain();
    check = PrepareWhileWaiting(area, pointer);
    if (StartGivenUp(check)) return;
  }
  if (!check.keptFrames.empty() && OfferMovieOfKeptFrames(check.keptFrames)) return;
  if (check && check.keptFrames.empty() && OfferUnfinishedRepair()) return;
  if (!check) {
    toolkit_.showWarning("Cannot start recording: " + check.problem);
    return;
  }
  // The user asked for the pointer: a movie without it is no surprise.
  if (!check.pointerProblem.empty()) {
    toolkit_.showWarning("The movie will not show the mouse pointer: " + check.pointerProblem);
  }
  std::optional<std::string> name = toolkit_.askMovieName();
  if (!name) return;
  movieName_ = std::move(*name);
  if (toolkit_.syncWithDisplay) toolkit_.syncWithDisplay();
  // Painted after the dialog went: the first frame is taken from a screen
  // that shows the mark, so never from one that still shows the dialog.
  StartMark mark;
  if (toolkit_.markFrame) mark = toolkit_.markFrame(true);
  std::string error;
  // The movie is written while recording, so "Compactado" counts as it is
  // now.
  const bool compress = toolkit_.buildWindow(movieName_).compress;
  if (!StartMovieRecording(toolkit_.captureGeometry(), movieName_, compress, &error,
                           std::move(mark))) {
    if (toolkit_.markFrame) toolkit_.markFrame(false);
    toolkit_.showWarning("Cannot start recording: " + error);
    return;
  }
  toolkit_.setButtonsEnabled(false, true);
  recording_ = true;
  toolkit_.pollSelfStop(true);
}

StartCheck FormActions::PrepareWhileWaiting(const TRect& area, bool pointer) {
  preparing_ = true;
  giveUpStart_ = false;
  toolkit_.setButtonsEnabled(false, true);  // "Parar" gives the start up
  StartCheck check;
  std::atomic<bool> done{false};
  std::thread worker;
  try {
    // Joined below: the check and `done` outlive it.
    worker = std::thread([&] {
      check = PrepareRecording(area, pointer, &giveUpStart_);
      done = true;
    });
  } catch (...) {
    // No thread for the check (the system has no more): no recording
    // starts, and the user reads why.
    check.problem = "the check before recording could not be started: " +
                    FailureReason(std::current_exception());
  }
  if (worker.joinable()) {
    toolkit_.waitUntil([&] { return done.load(); });
    worker.join();
  }
  toolkit_.setButtonsEnabled(true, true);
  preparing_ = false;
  return check;
}

bool FormActions::StartGivenUp(const StartCheck& check) {
  if (!closeAfterPrepare_ && !giveUpStart_) return false;
  // The check moved the frames before it saw the start given up: the user
  // learns where they are, as a start would have said.
  if (!check.keptFrames.empty()) {
    toolkit_.showWarning("Frames left by an earlier recording were moved to " + check.keptFrames);
  }
  if (closeAfterPrepare_) toolkit_.close();
  return true;  // by "Parar": nothing more to say
}

bool FormActions::OfferMovieOfKeptFrames(const std::string& folder) {
  const std::string moved = "Frames left by an earlier recording were moved to " + folder;
  const std::optional<InterruptedMovie> interrupted = FindInterruptedMovie(folder);
  if (interrupted && interrupted->error.empty()) {
    return OfferRepair(folder, interrupted->note.moviePath,
                       moved + "\nTheir movie " + interrupted->note.moviePath +
                           " was interrupted.\nComplete it with them now?");
  }
  // A movie that cannot be completed is said so; its frames can still make
  // a movie of their own.
  const std::string why =
      interrupted ? "\nTheir movie cannot be completed: " + interrupted->error : std::string();
  return OfferMovieOfTheirOwn(folder, moved + why);
}

bool FormActions::OfferMovieOfTheirOwn(const std::string& folder, const std::string& message) {
  // The recording the user asked for comes first: no is the default.
  if (!toolkit_.askYesNo(message + "\nMake a movie of them now?")) return false;
  const std::optional<std::string> name = toolkit_.askMovieName();
  if (!name || name->empty()) return true;
  toolkit_.setButtonsEnabled(false, false);
  BuildMovieFromKeptFrames(toolkit_.buildWindow(*name), folder);
  AfterBuild();
  return true;
}

bool FormActions::OfferUnfinishedRepair() {
  for (const std::string& folder : UnfinishedRepairs(GetPath())) {
    const std::optional<InterruptedMovie> interrupted = FindInterruptedMovie(folder);
    if (!interrupted) continue;
    const std::string& movie = interrupted->note.moviePath;
    const std::string waiting =
        "Completing the movie " + movie + " was interrupted; its frames wait in " + folder;
    // One that can no longer be completed (another movie took its name
    // since) is said so, and its frames can make a movie of their own.
    if (!interrupted->error.empty()) {
      return OfferMovieOfTheirOwn(
          folder, waiting + "\nThe movie cannot be completed: " + interrupted->error);
    }
    return OfferRepair(folder, movie, waiting + "\nComplete it now?");
  }
  return false;
}

bool FormActions::OfferRepair(const std::string& folder, const std::string& movie,
                              const std::string& question) {
  if (!toolkit_.askYesNo(question)) return false;
  toolkit_.setButtonsEnabled(false, false);
  const BuildWindow window = toolkit_.buildWindow(movie);
  RepairHooks hooks;
  hooks.showProgress = window.showProgress;
  hooks.setProgress = [&window](int32_t position) {
    if (position % 10 != 0) return;
    window.setProgress(position);
    window.processMessages();
  };
  repairing_ = true;
  const RepairOutcome outcome = RepairMovie(folder, hooks);
  repairing_ = false;
  window.showMessage(RepairSummary(outcome));
  window.hideProgress();
  AfterBuild();
  return true;
}

void FormActions::CheckSelfStop() {
  // The recording lowers its flag itself when frames can no longer be kept
  // (a full disk, a screen gone); the movie is then built as "Parar" would.
  if (recording_ && !Recording.load() && !BuildRunning()) Parar();
}

void FormActions::Parar() {
  if (preparing_) {
    // The start is given up: a dialog of the desktop's waiting for the
    // user is closed, and "Iniciar" returns without a word.
    giveUpStart_ = true;
    return;
  }
  if (BuildRunning() || repairing_) return;
  recording_ = false;
  if (toolkit_.markFrame) toolkit_.markFrame(false);
  toolkit_.pollSelfStop(false);
  toolkit_.setButtonsEnabled(false, false);
  BuildMovie(toolkit_.buildWindow(movieName_), toolkit_.buildServices());
  AfterBuild();
}

void FormActions::AfterBuild() {
  toolkit_.setButtonsEnabled(true, true);
  if (closeAfterBuild_) toolkit_.close();
}

bool FormActions::CloseRequested() {
  if (preparing_) {
    // "Iniciar" waits for its check further down this thread's stack; the
    // check is given up, and the window closes when it returns.
    closeAfterPrepare_ = true;
    giveUpStart_ = true;
    return false;
  }
  if (BuildRunning() || repairing_) {
    // The build or the repair runs inside a handler further down this
    // thread's stack; it closes the window when it returns.
    closeAfterBuild_ = true;
    return false;
  }
  if (Recording || recording_) {
    // Stop and build as "Parar" does, from the event loop rather than from
    // inside this close, then close. A recording that stopped by itself a
    // moment ago (its flag is down, its movie not built yet) is built too.
    closeAfterBuild_ = true;
    toolkit_.postParar();
    return false;
  }
  return true;
}

}  // namespace tlvr
