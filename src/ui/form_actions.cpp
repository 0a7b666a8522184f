#include "ui/form_actions.h"

#include "movie/movie_recording.h"
#include "recording/recorder.h"
#include "recording/recording_state.h"

namespace tlvr {

void FormActions::Iniciar() {
  // Reached while a build processes events, or by a click queued before the
  // button was disabled: a second recording must not start beside the first.
  if (BuildRunning() || Recording) return;
  // Whatever would spoil the recording is found before the user is asked
  // for a name, not at the end.
  const StartCheck check = PrepareRecording();
  if (!check.keptFrames.empty() && OfferMovieOfKeptFrames(check.keptFrames)) return;
  if (!check) {
    toolkit_.showWarning("Cannot start recording: " + check.problem);
    return;
  }
  std::optional<std::string> name = toolkit_.askMovieName();
  if (!name) return;
  movieName_ = std::move(*name);
  std::string error;
  // The movie is written while recording, so "Compactado" counts as it is
  // now.
  const bool compress = toolkit_.buildWindow(movieName_).compress;
  if (!StartMovieRecording(toolkit_.captureGeometry(), movieName_, compress, &error)) {
    toolkit_.showWarning("Cannot start recording: " + error);
    return;
  }
  toolkit_.setButtonsEnabled(false, true);
  recording_ = true;
  toolkit_.pollSelfStop(true);
}

bool FormActions::OfferMovieOfKeptFrames(const std::string& folder) {
  // The recording the user asked for comes first: no is the default.
  if (!toolkit_.askYesNo("Frames left by an earlier recording were moved to " + folder +
                         "\nMake a movie of them now?")) {
    return false;
  }
  const std::optional<std::string> name = toolkit_.askMovieName();
  if (!name || name->empty()) return true;
  toolkit_.setButtonsEnabled(false, false);
  BuildMovieFromKeptFrames(toolkit_.buildWindow(*name), folder);
  AfterBuild();
  return true;
}

void FormActions::CheckSelfStop() {
  // The recording lowers its flag itself when frames can no longer be kept
  // (a full disk, a screen gone); the movie is then built as "Parar" would.
  if (recording_ && !Recording.load() && !BuildRunning()) Parar();
}

void FormActions::Parar() {
  if (BuildRunning()) return;
  recording_ = false;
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
  if (BuildRunning()) {
    // The build runs inside a handler further down this thread's stack; it
    // closes the window when it returns.
    closeAfterBuild_ = true;
    return false;
  }
  if (Recording) {
    // Stop and build as "Parar" does, from the event loop rather than from
    // inside this close, then close.
    closeAfterBuild_ = true;
    toolkit_.postParar();
    return false;
  }
  return true;
}

}  // namespace tlvr
