#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "movie/build/movie_build.h"
#include "recording/capture_area.h"
#include "recording/recorder.h"
#include "recording/start_mark.h"

namespace tlvr {

// What the window's handlers need from the toolkit the window is made with.
// Every callback is called on the UI thread, some of them from inside a
// build that processes the window's events.
struct FormToolkit {
  // Shows the save dialog; the chosen path (UTF-8, possibly empty), or
  // nothing when the user cancelled.
  std::function<std::optional<std::string>()> askMovieName;
  // A modal warning.
  std::function<void(const std::string& text)> showWarning;
  // A modal yes/no question whose default answer is no. True for yes.
  std::function<bool(const std::string& text)> askYesNo;
  std::function<void(bool iniciar, bool parar)> setButtonsEnabled;
  // Starts or stops the timer that calls FormActions::CheckSelfStop.
  std::function<void(bool running)> pollSelfStop;
  // Where the see-through part is now, as a recording takes it.
  std::function<WindowGeometry()> captureGeometry;
  // The window's side of a build into `fileName`, with "Compactado" as it
  // is now (read when a recording starts, as its movie is written from then
  // on).
  std::function<BuildWindow(const std::string& fileName)> buildWindow;
  // Whether "Cursor" is checked: the recording's frames show the mouse
  // pointer. Read when "Iniciar" is pressed. Empty: never.
  std::function<bool()> pointerChecked;
  std::function<BuildServices()> buildServices;
  // Closes the window; called once a build it waited for is over.
  std::function<void()> close;
  // Calls FormActions::Parar from the event loop, after the current event.
  std::function<void()> postParar;
  // Handles the window's events until `done` says true, asking it now and
  // then (every few tens of milliseconds), so that the window paints and
  // answers while work on another thread goes on.
  std::function<void(const std::function<bool()>& done)> waitUntil;
  // Waits until the display server has taken in what the window did so far
  // (the save dialog closed), so that copies of the screen made from now on
  // do not show it. Empty where nothing needs doing.
  std::function<void()> syncWithDisplay;
  // Paints the start mark on the frame (true), once the save dialog has
  // gone, and says where it shows; or paints the frame as before (false).
  // Empty where the window paints none: the screen source then judges when
  // it has caught up.
  std::function<StartMark(bool marked)> markFrame;
};

// The window's handlers, whatever toolkit draws it: "Iniciar", "Parar", the
// poll for a recording that stopped by itself, and closing.
//
// UI thread only. "Iniciar" first checks that a recording can start (saying
// why not, and offering a movie of frames an earlier recording left), then
// asks for the movie's name and starts a recording; "Parar" ends it and
// builds the movie inside the call. The check runs on a thread of its own
// while the window keeps handling its events: opening the screen may wait
// for the desktop's dialog. "Parar" or closing the window during the check
// gives up the start. While the check or a recording runs "Iniciar" is
// disabled; while a build runs both buttons are, and a call that still
// arrives (a click queued before, an event handled inside the build) does
// nothing.
class FormActions {
 public:
  explicit FormActions(FormToolkit toolkit) : toolkit_(std::move(toolkit)) {}

  void Iniciar();
  void Parar();
  // Builds the movie, as Parar, of a recording this window started that
  // lowered its flag itself (a full disk, a screen gone).
  void CheckSelfStop();
  // The window is asked to close: true when it may close now. During a
  // build it closes once the build is over; during a recording the
  // recording is stopped and built first (from the event loop), then it
  // closes.
  bool CloseRequested();

 private:
  // Offers to make a movie of the frames an earlier recording left (moved to
  // `folder`), and makes it when the user agrees. True when the user chose
  // the movie, so that no recording starts now.
  bool OfferMovieOfKeptFrames(const std::string& folder);
  // Tells `message` (where the frames kept in `folder` come from, and why
  // their movie cannot be completed), offers to make a movie of their own,
  // and makes it when the user agrees. True when the user chose the movie.
  bool OfferMovieOfTheirOwn(const std::string& folder, const std::string& message);
  // Asks `question` and, when the user agrees, completes the interrupted
  // `movie` with the frames kept in `folder` (RepairMovie). True when the
  // user chose the repair.
  bool OfferRepair(const std::string& folder, const std::string& movie,
                   const std::string& question);
  // Offers to finish a repair that a kill or a crash cut short (its kept
  // folder's note says it began), or, when its movie can no longer be
  // completed, a movie of its frames' own. True when the user chose either.
  bool OfferUnfinishedRepair();
  // Runs PrepareRecording for `area` on a thread of its own while the
  // window handles its events.
  StartCheck PrepareWhileWaiting(const TRect& area, bool pointer);
  // After PrepareWhileWaiting: true when "Parar" or closing the window gave
  // the start up (closing the window now in the second case), telling the
  // user where frames went if `check` moved them aside all the same.
  bool StartGivenUp(const StartCheck& check);
  void AfterBuild();

  FormToolkit toolkit_;
  // The name last confirmed in the save dialog; a cancelled dialog leaves it.
  std::string movieName_;
  bool closeAfterBuild_ = false;
  bool recording_ = false;  // a recording this window started is not built yet
  bool preparing_ = false;  // "Iniciar" waits for its check
  bool repairing_ = false;  // a repair runs, handling the window's events now and then
  bool closeAfterPrepare_ = false;
  std::atomic<bool> giveUpStart_{false};  // raised here, read by the check's thread
};

}  // namespace tlvr
