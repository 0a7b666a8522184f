#pragma once

// What a repair (movie_repair.h) works from, found before anything is
// written: what the note says of the movie under its name, and where each
// kept frame goes.

#include <cstdint>
#include <string>
#include <vector>

#include "movie/build/movie_build.h"
#include "movie/note/movie_note.h"
#include "movie/repair/avi_reader.h"
#include "movie/repair/interrupted_movie.h"
#include "movie/repair/repair_outcome.h"
#include "platform/os/file.h"

namespace tlvr {

inline constexpr vfw::DWORD kUncompressedChunk = vfw::MKFOURCC('0', '0', 'd', 'b');

// What a repair works from, found before anything is written.
struct RepairPlan {
  std::string folder;
  MovieNote note;
  NotedMovie noted;  // what the note says of the movie under its name
  AviMovie movie;
  // The kept frames: those the movie holds durably (numbered up to
  // noted.flushed.lastNumber); those up to it that it does not hold, to put
  // in at their place; those above it, to append; and those that stay where
  // they are (RepairOutcome::unlike, unplaced).
  std::vector<int32_t> inMovie;
  std::vector<int32_t> inserted;
  std::vector<int32_t> added;
  std::vector<int32_t> unlike;
  std::vector<int32_t> unplaced;
  int64_t firstSavedMs = 0;
  int64_t lastSavedMs = 0;
  MovieRate rate;
};

// The plan for the kept folder `folder`, with the kept frames that stay
// where they are in `outcome` (unreadable, unlike, unplaced). False, with
// the reason in outcome.error, when its movie cannot be repaired
// (FindInterruptedMovie).
bool LoadRepairPlan(const std::string& folder, RepairPlan& plan, RepairOutcome& outcome);

// The stored bytes of a frame; `ok` says whether they could be read.
std::vector<uint8_t> ReadChunk(File& file, const AviChunk& chunk, bool& ok);

}  // namespace tlvr
