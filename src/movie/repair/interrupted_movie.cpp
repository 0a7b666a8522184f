/*
 * Decides whether a kept folder's movie can be repaired, by holding its note against the file now
 * under the movie's name. Each check builds on the one before: note, file, readable movie, known
 * id, enough frames. The first to fail puts its reason in found.error and returns what was learned
 * so far.
 */
#include "movie/repair/interrupted_movie.h"

#include "movie/note/movie_id.h"
#include "movie/repair/avi_reader.h"
#include "platform/os/files.h"

namespace tlvr {

namespace {

// The id the movie holds (movie_id.h); "" when it holds none.
std::string MovieIdOf(const AviMovie& movie) {
  for (const AviDataChunk& chunk : movie.data) {
    if (chunk.id == kMovieIdChunk) return {chunk.data.begin(), chunk.data.end()};
  }
  return "";
}

}  // namespace

std::optional<InterruptedMovie> FindInterruptedMovie(const std::string& keptFolder) {
  if (!FileExists(MovieNotePath(keptFolder))) return std::nullopt;
  InterruptedMovie found;
  const std::optional<MovieNote> note = ReadMovieNote(keptFolder, &found.error);
  if (!note) return found;
  found.note = *note;
  const std::string& path = note->moviePath;
  if (!FileExists(path)) {
    found.error = "the movie " + path + " is not there";
    return found;
  }
  const std::optional<AviMovie> movie = ReadAviMovie(path, &found.error);
  if (!movie) return found;
  const NotedMovie* noted = note->Find(MovieIdOf(*movie));
  if (noted == nullptr) {
    found.error = "the file " + path +
                  " is not the movie they were recorded into but another one, saved under its "
                  "name since; it is left as it is";
    return found;
  }
  // Set before the frame count is checked, so a caller gets it with that error too.
  found.movie = *noted;
  // More frames than noted are fine: 320 in the file against 300 noted passes, 290 does not.
  if (static_cast<int32_t>(movie->frames.size()) < noted->flushed.frames) {
    found.error = "the movie " + path + " holds " + std::to_string(movie->frames.size()) +
                  " whole frames, fewer than the " + std::to_string(noted->flushed.frames) +
                  " its recording made durable";
  }
  return found;
}

}  // namespace tlvr
