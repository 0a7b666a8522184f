#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "movie/live/live_movie.h"
#include "recording/capture_area.h"
#include "recording/start_mark.h"

namespace tlvr {

// Starts a recording of the area under `window` whose movie, `fileName`
// ("Compactado": `compress`), is written while it records (LiveMovie),
// when the movie writer can set the rate after the frames (our own AVI
// layer; not the system's Video for Windows, where the movie is built from
// the files at stop). False, starting nothing, when no recording can start
// (`error` says why). A writer that fails during the recording stops it by
// itself, with the reason. A note naming the movie, by its path and by an
// id written into the movie too (movie_id.h), is kept in the frame folder
// (movie_note.h) until the movie is completed (MovieCompleted). The
// first frame waits for the screen to show
// `mark` (StartRecording). UI thread.
bool StartMovieRecording(const WindowGeometry& window, const std::string& fileName, bool compress,
                         std::string* error, StartMark mark = {});

// The live movie of the last recording started, handed over once to the
// build at stop; nullptr when there is none (or it was taken already).
// UI thread.
std::unique_ptr<LiveMovie> TakeLiveMovie();

// The movie writer as a live movie's output: the movie `fileName`
// ("Compactado": `compress`), playing at the pace of the captures until
// its rate is set, and holding `movieId` when one is given (movie_id.h).
// Opens nothing before the first frame.
std::unique_ptr<MovieOutput> OpenMovieOutput(const std::string& fileName, bool compress,
                                             const std::string& movieId = "");

// The live movie of the last recording was completed: its note goes.
void MovieCompleted();

// The movie's codec for "Compactado".
uint32_t MovieCodec(bool compress);

}  // namespace tlvr
