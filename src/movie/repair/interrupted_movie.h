#pragma once

// Finding the movie a recording left to repair (movie_repair.h), from the
// note in its kept folder.

#include <optional>
#include <string>

#include "movie/note/movie_note.h"

namespace tlvr {

// A kept folder whose note names a movie: what a repair would work on.
struct InterruptedMovie {
  MovieNote note;
  NotedMovie movie;   // what the note says of the movie under its name now
  std::string error;  // why it cannot be repaired ("" when it can)
};

// The movie named by the note in `keptFolder`, or nullopt when there is no
// note. `error` is set when the movie is not there, cannot be read as one
// of ours, or is not one the note speaks of.
std::optional<InterruptedMovie> FindInterruptedMovie(const std::string& keptFolder);

}  // namespace tlvr
