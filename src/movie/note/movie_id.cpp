/*
 * Draws 128 random bits, mixes the clock's count into the first half, and returns them as text.
 */
#include "movie/note/movie_id.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

namespace tlvr {

std::string NewMovieId() {
  std::random_device random;
  // The clock too, should the system's random source repeat itself.
  const auto now =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t words[2] = {now, 0};
  for (uint64_t& word : words) {
    word ^= (uint64_t{random()} << 32) ^ random();
  }
  // 32 digits and the closing null: zero padding makes even a word of 1 take 16.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(words[0]),
                static_cast<unsigned long long>(words[1]));
  return text;
}

}  // namespace tlvr
