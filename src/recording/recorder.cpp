#include "recording/recorder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/os/thread_pool.h"
#include "platform/screen/open_screen.h"
#include "recording/frame_folder.h"
#include "recording/recording_loop.h"
#include "recording/recording_state.h"

namespace tlvr {

namespace {

std::atomic<size_t> loopsRunning{0};

// How long closing the folder waits for a save under way.
constexpr std::chrono::seconds kSaveEndWait{5};

// How often EndCaptures lets the waiting window handle its events.
constexpr std::chrono::milliseconds kEventsEvery{20};

// The session of the current (or last) recording.
std::mutex sessionMutex;
std::shared_ptr<RecordingSession> currentSession;  // guarded by sessionMutex

std::shared_ptr<RecordingSession> CurrentSession() {
  std::lock_guard lock(sessionMutex);
  return currentSession;
}

// The screen every recording copies from (OpenScreen picks it for the
// session), opened on first use, and what opens it.
std::mutex screenMutex;
std::unique_ptr<ScreenSource> defaultScreen;  // guarded by screenMutex
ScreenOpener screenOpener;                    // guarded by screenMutex; empty: OpenScreen

// The screen, opened now if it is not yet. A failed opening is tried again
// at the next recording; `error` says why it failed. `reopen` drops a
// source that is gone (a compositor or PipeWire that restarted) and opens a
// new one; only when nothing may be copying from the old one any more.
// `pointer` is what a source opened now is to do with the mouse pointer.
ScreenSource* DefaultScreen(std::string* error, bool reopen = false,
                            const std::atomic<bool>* cancelled = nullptr, bool pointer = false) {
  std::lock_guard lock(screenMutex);
  if (reopen) defaultScreen.reset();
  if (!defaultScreen) {
    defaultScreen = screenOpener ? screenOpener(error, cancelled, pointer)
                                 : OpenScreen(error, cancelled, pointer);
  }
  return defaultScreen.get();
}

bool NothingCopies() {
  return CapturesInFlight() == 0 && !RecordingLoopRunning();
}

// Copies the area once, so that a screen that can be opened but not read
// (an X server that refuses to give images, a portal stream without
// pictures) is found before recording.
CopyResult TryCopy(ScreenSource& screen, const TRect& area) {
  Bitmap copy;
  if (area.Width() <= 0 || area.Height() <= 0) return screen.Copy({0, 0, 1, 1}, copy);
  return screen.Copy(area, copy);
}

// Why `area` cannot be recorded from the default screen; "" when it can.
// The screen is set to show the mouse pointer or not (`pointer`); why it
// cannot show it goes to `pointerProblem`.
std::string ScreenProblem(const TRect& area, bool pointer, const std::atomic<bool>* cancelled,
                          bool* canChooseAgain, std::string* pointerProblem) {
  std::string error;
  ScreenSource* screen = DefaultScreen(&error, false, cancelled, pointer);
  if (screen == nullptr) return "the screen cannot be copied: " + error;
  PointerAnswer shown = screen->ShowPointer(pointer);
  // A source that settles the pointer when it is opened is opened anew;
  // nothing copies from it between recordings.
  if (shown.status == PointerAnswer::Status::Reopen && NothingCopies()) {
    screen = DefaultScreen(&error, true, cancelled, pointer);
    if (screen == nullptr) return "the screen cannot be copied: " + error;
    shown = screen->ShowPointer(pointer);
  }
  if (shown.status == PointerAnswer::Status::Reopen) {
    shown = PointerAnswer::Cannot("the screen source could not be opened anew to change it");
  }
  if (std::string unshared = screen->UnsharedPart(area); !unshared.empty()) {
    *canChooseAgain = true;
    return unshared;
  }
  CopyResult tried = TryCopy(*screen, area);
  // A source lost during an earlier recording is opened anew: the screen
  // may well be back. Nothing copies from it between recordings.
  if (tried.status == CopyResult::Status::SourceLost && NothingCopies()) {
    screen = DefaultScreen(&error, true, cancelled, pointer);
    if (screen == nullptr) return "the screen cannot be copied: " + error;
    shown = screen->ShowPointer(pointer);
    if (std::string unshared = screen->UnsharedPart(area); !unshared.empty()) {
      *canChooseAgain = true;
      return unshared;
    }
    tried = TryCopy(*screen, area);
  }
  if (!tried) return "the screen cannot be copied: " + tried.reason;
  if (shown.status != PointerAnswer::Status::Done) *pointerProblem = shown.reason;
  return "";
}

}  // namespace

StartCheck PrepareRecording(const TRect& area, bool pointer, const std::atomic<bool>* cancelled,
                            TDateTime now) {
  StartCheck check;
  if (std::string problem = FrameFolderProblem(); !problem.empty()) {
    check.problem = problem;
    return check;
  }
  check.problem =
      ScreenProblem(area, pointer, cancelled, &check.canChooseAgain, &check.pointerProblem);
  if (!check.problem.empty()) return check;
  // A start given up leaves the frames where they are: moved aside, they
  // would be somewhere the user was never told of.
  if (cancelled != nullptr && cancelled->load()) {
    check.problem = "the start was given up";
    return check;
  }
  std::string moveError;
  check.keptFrames = MoveAsideEarlierFrames(GetPath(), now, &moveError);
  if (!moveError.empty()) {
    check.problem = "frames of an earlier recording are in the way: " + moveError;
  }
  return check;
}

void ChooseScreenAgain() {
  std::lock_guard lock(screenMutex);
  if (!NothingCopies()) return;  // the recording's source stays
  defaultScreen.reset();
  ForgetScreenChoice();
}

void SetScreenOpener(ScreenOpener opener) {
  std::lock_guard lock(screenMutex);
  defaultScreen.reset();
  screenOpener = std::move(opener);
}

bool StartRecording(const WindowGeometry& window, std::string* error,
                    std::shared_ptr<RecordingSession> session, StartMark mark) {
  ScreenSource* screen = DefaultScreen(error);
  if (screen == nullptr) return false;
  if (!session) session = std::make_shared<RecordingSession>();
  {
    std::lock_guard lock(sessionMutex);
    currentSession = session;
  }
  Recording.store(true);
  loopsRunning.fetch_add(1);
  try {
    DefaultThreadPool().Run([window, screen, session, mark = std::move(mark)] {
      struct Done {
        ~Done() { loopsRunning.fetch_sub(1); }
      } done;
      LoopSetup setup;
      setup.window = window;
      setup.folder = GetPath();
      setup.screen = screen;
      setup.session = session;
      setup.startMark = mark;
      RecordingLoop(setup);
    });
  } catch (...) {
    // No thread for the loop (the system has no more, or no memory): the
    // recording does not start, and nothing waits for a loop that will
    // never run.
    loopsRunning.fetch_sub(1);
    Recording.store(false);
    session->StopRecording();
    if (error != nullptr)
      *error = "the recording could not be started: " + FailureReason(std::current_exception());
    return false;
  }
  return true;
}

CaptureProblems& RecordingProblems() {
  static CaptureProblems none;
  const std::shared_ptr<RecordingSession> session = CurrentSession();
  // The session outlives the reference: only the next StartRecording, on
  // this same thread, lets go of it.
  return session ? session->Problems() : none;
}

size_t CapturesInFlight() {
  const std::shared_ptr<RecordingSession> session = CurrentSession();
  return session ? static_cast<size_t>(session->CapturesInFlight()) : 0;
}

bool RecordingLoopRunning() {
  return loopsRunning.load() != 0;
}

size_t EndCaptures(std::chrono::milliseconds timeout, const std::function<void()>& whileWaiting) {
  const std::shared_ptr<RecordingSession> session = CurrentSession();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + timeout;
  auto nextCall = start + kEventsEvery;
  // Polled rather than signalled: this runs once per stop, and a few
  // milliseconds of delay there cost nothing.
  while ((session && session->CapturesInFlight() != 0) || loopsRunning.load() != 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (whileWaiting && now >= nextCall) {
      whileWaiting();
      nextCall = std::chrono::steady_clock::now() + kEventsEvery;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!session) return 0;
  session->StopRecording();
  session->CloseFolder(kSaveEndWait);
  return static_cast<size_t>(session->CapturesInFlight());
}

}  // namespace tlvr
