#pragma once

// What became of a repair (movie_repair.h).

#include <cstdint>
#include <string>
#include <vector>

#include "movie/build/movie_build.h"

namespace tlvr {

struct RepairOutcome {
  bool completed = false;
  std::string error;  // why not, when not completed
  std::string moviePath;
  int32_t framesKept = 0;   // of the movie as it was
  int32_t framesAdded = 0;  // from the kept files
  // Kept frames left in the kept folder, by number: those whose files could
  // not be read (cut short by a power cut), not in the movie; those unlike
  // the uncompressed movie's frame of their number, which it keeps; those
  // the movie may hold already, which the note does not say.
  std::vector<int32_t> unreadable;
  std::vector<int32_t> unlike;
  std::vector<int32_t> unplaced;
  MovieRate rate;
};

}  // namespace tlvr
