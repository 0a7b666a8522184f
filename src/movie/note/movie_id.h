#pragma once

// A movie's own id, so that its frames left behind are never put into
// another movie that took its name since. The live movie writes the id into
// its movie (a chunk of the movie's own data beside its stream, which players
// pass by) and into the movie's note (movie_note.h); a repair checks the one
// against the other, and gives the movie it writes an id of its own.

#include <string>

#include "movie/vfw/vfw.h"

namespace tlvr {

// The chunk that holds a movie's id: its 32 hexadecimal digits.
inline constexpr vfw::DWORD kMovieIdChunk = vfw::MKFOURCC('m', 'v', 'i', 'd');

// A new id, 32 hexadecimal digits from 128 random bits: no two movies get
// the same. Safe from any thread.
std::string NewMovieId();

}  // namespace tlvr
