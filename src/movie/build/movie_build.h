#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/date_time.h"
#include "recording/recording_state.h"

namespace tlvr {

// What the build at stop needs from the window. Every callback is called on
// the thread that runs the build (the UI thread in the program).
struct BuildWindow {
  std::function<void(int32_t maximum)> showProgress;  // show the bar, set its maximum
  std::function<void(int32_t position)> setProgress;
  std::function<void()> hideProgress;
  std::function<void()> processMessages;                     // let the window handle pending events
  std::function<void(const std::string& text)> showMessage;  // modal summary
  bool compress = true;                                      // "Compactado"
  std::string fileName;                                      // the movie's path
};

// What the build waits with and reads the time from; defaults are the real
// ones. Tests hand in their own so that they need not sleep.
struct BuildServices {
  std::function<void(std::chrono::milliseconds)> wait;  // default: sleep
  std::function<TDateTime()> now;                       // default: Now
  // The moment the stop lowers Recording; default: the monotonic clock.
  std::function<MonotonicClock::time_point()> monotonicNow;
  // Waits for the captures in flight, then keeps them out of the frame
  // folder; returns how many had not ended. Default: the recorder's
  // EndCaptures, waiting up to a minute while the window handles its
  // events (BuildWindow::processMessages).
  std::function<size_t()> endCaptures;
  std::string folder;  // frame folder; default: GetPath()
};

// Ends the recording and completes its movie: lowers Recording, waits
// 2000 ms and for the captures in flight, then hands the frames not yet in
// the movie to it in number order, with a progress bar over them, and
// completes it, and shows the summary: "Frames: N Tempo gasto:S", then a
// line for each problem met (frames skipped, not saved, not copied or not
// captured at all while recording, captures that never ended, a movie that
// could not be written or completed, with the reason).
//
// The movie of a recording started with StartMovieRecording was written
// while it recorded (TakeLiveMovie): what remains is the last second or so
// of frames. Otherwise (the system's Video for Windows, or frames found
// without such a movie) every frame 1..TotalFrames that exists is written
// now into a new movie. Either way a frame file is deleted only once the
// movie holding its frame is on the disk; anything else stays.
//
// The movie plays as long as the recording ran: its rate is the frames
// recorded (numbers handed out, less the captures that failed, were called
// off or never ended) over the recorded time (RecordedTime), as an exact
// fraction, written into the movie when it is completed.
//
// A later build of the same recording (a second stop after a build that
// could not take every frame) never replaces a movie already written: the
// frames still waiting go to a new numbered file beside it ("movie-2.avi"),
// which the summary names.
//
// Returns false, doing nothing, when a build is already running.
// Not thread-safe: call from one thread (the UI thread).
bool BuildMovie(const BuildWindow& window, const BuildServices& services = {});

// True while BuildMovie or BuildMovieFromKeptFrames runs.
bool BuildRunning();

// Frames an earlier recording left in a folder (moved aside when a new
// recording started): the numbers of the frame files there, in order (only
// regular files named as frames are, FrameNumberOf), the highest, how many
// there are, and the time they span, from the first frame's save to the
// last one's plus one frame period, as their files' modification times
// tell.
struct KeptFrames {
  std::vector<int32_t> numbers;
  int32_t last = 0;
  int32_t count = 0;
  std::chrono::milliseconds span{0};
};
KeptFrames FindKeptFrames(const std::string& folder);

// Turns frames an earlier recording left in `folder` into a movie, as the
// build at stop does (no wait, nothing recording): the frame files found
// there (FindKeptFrames) in number order, each deleted once in the movie,
// timed by the span they cover, with a progress bar over them; then shows
// the summary with their count and the seconds they span. Any other file
// in the folder is left alone; the folder itself is removed once the movie
// is written whole and nothing is left in it, with the note of the movie
// the frames were recorded into (movie_note.h), if any. Returns false, doing
// nothing, when a build is already running. UI thread.
bool BuildMovieFromKeptFrames(const BuildWindow& window, const std::string& folder);

// The movie's rate and scale: `frames` over `recorded`, reduced, as
// frames x 1000 / milliseconds. When either is zero (nothing recorded, or
// no recorded time known), the whole frames per second over `seconds`, at
// least 1, over a scale of 1.
struct MovieRate {
  uint32_t rate = 1;
  uint32_t scale = 1;
  friend bool operator==(const MovieRate&, const MovieRate&) = default;
};
MovieRate MovieRateFor(int32_t frames, std::chrono::milliseconds recorded, int64_t seconds);

// The rate as people read it: frames a second with two decimals, rounded
// ("30.18" for 181000 / 5997), whatever the locale.
std::string FramesPerSecondText(const MovieRate& rate);

// `path` when no file is there, else the first free "<stem>-N<ext>" beside it
// (N from 2).
std::string FreeSiblingName(const std::string& path);

}  // namespace tlvr
