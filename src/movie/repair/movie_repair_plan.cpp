#include "movie/repair/movie_repair_plan.h"

#include <algorithm>
#include <cstring>

#include "platform/image/bmp_file.h"
#include "recording/frame_folder.h"
#include "recording/recording_loop.h"

namespace tlvr {

std::vector<uint8_t> ReadChunk(File& file, const AviChunk& chunk, bool& ok) {
  std::vector<uint8_t> bytes(chunk.size);
  ok = file.ReadAt(bytes.data(), bytes.size(), chunk.dataAt);
  return bytes;
}

namespace {

// The numbers of the frame files in `folder`, in order.
std::vector<int32_t> KeptNumbers(const std::string& folder) {
  return FindKeptFrames(folder).numbers;
}

// The save times of the recording's first and last frames, and its rate.
void TimeFrames(RepairPlan& plan) {
  const NoteFlush& flushed = plan.noted.flushed;
  int64_t first = flushed.frames > 0 ? flushed.firstSavedMs : 0;
  int64_t last = flushed.frames > 0 ? flushed.lastSavedMs : 0;
  for (const std::vector<int32_t>* numbers : {&plan.inMovie, &plan.inserted, &plan.added}) {
    for (const int32_t number : *numbers) {
      const int64_t saved = SavedAtMs(FrameFileName(plan.folder, number));
      if (saved == 0) continue;
      if (first == 0 || saved < first) first = saved;
      last = std::max(last, saved);
    }
  }
  plan.firstSavedMs = first;
  plan.lastSavedMs = last;
  const auto frames =
      static_cast<int32_t>(flushed.frames + plan.inserted.size() + plan.added.size());
  const std::chrono::milliseconds span =
      first == 0 ? std::chrono::milliseconds{0}
                 : std::chrono::milliseconds{last - first} + kFramePeriod;
  plan.rate = MovieRateFor(frames, span, 0);
}

// The uncompressed movie's durable frame `index` is `picture`, byte for
// byte: an uncompressed movie stores each picture as it is.
bool HoldsPicture(const RepairPlan& plan, File& movie, int64_t index, const Bitmap& picture) {
  bool read = false;
  const std::vector<uint8_t> stored =
      ReadChunk(movie, plan.movie.frames[static_cast<size_t>(index)], read);
  return read && picture.ImageBytes() == stored.size() &&
         std::memcmp(picture.Bits(), stored.data(), stored.size()) == 0;
}

constexpr int64_t kNotHeld = -1;
constexpr int64_t kNotKnown = -2;

// Where the movie holds kept frame `number` (up to the last durable one)
// among its durable frames, by what the note says: its index, kNotHeld, or
// kNotKnown for a note of the first version that took not every number.
int64_t NotedPlace(const NotedMovie& noted, int32_t number) {
  if (noted.numbers) {
    const int64_t index = IndexIn(*noted.numbers, number);
    return index >= 0 ? index : kNotHeld;
  }
  // Every number up to the last durable one is in the movie, in order.
  if (noted.flushed.frames == noted.flushed.lastNumber) return number - 1;
  return kNotKnown;
}

// For a note of the first version, uncompressed: the frame among those
// where kept frame `number` may be (as many frames numbered below it as
// there can be, at most `number - 1`, and above it at most up to the last
// durable one) that is its picture; kNotKnown when none is.
int64_t FoundPlace(const RepairPlan& plan, File& movie, int32_t number, const Bitmap& picture) {
  const NoteFlush& flushed = plan.noted.flushed;
  const int64_t lowest = std::max<int64_t>(0, flushed.frames - 1 - (flushed.lastNumber - number));
  const int64_t highest = std::min<int64_t>(number - 1, flushed.frames - 1);
  for (int64_t index = lowest; index <= highest; ++index) {
    if (HoldsPicture(plan, movie, index, picture)) return index;
  }
  return kNotKnown;
}

// Sorts kept frame `number`, up to the last durable one, by whether the
// movie holds it. Uncompressed, its file is read to be checked against the
// movie (one that cannot be read goes to `unreadable`).
void PlaceKeptFrame(RepairPlan& plan, File& movie, int32_t number,
                    std::vector<int32_t>& unreadable) {
  int64_t place = NotedPlace(plan.noted, number);
  if (place == kNotHeld) return plan.inserted.push_back(number);
  if (plan.movie.chunkId != kUncompressedChunk) {
    (place == kNotKnown ? plan.unplaced : plan.inMovie).push_back(number);
    return;
  }
  Bitmap picture;
  if (!LoadBmp(FrameFileName(plan.folder, number), picture)) return unreadable.push_back(number);
  if (place == kNotKnown) {
    place = FoundPlace(plan, movie, number, picture);
    if (place == kNotKnown) return plan.unplaced.push_back(number);
  }
  (HoldsPicture(plan, movie, place, picture) ? plan.inMovie : plan.unlike).push_back(number);
}

void PlaceKeptFrames(RepairPlan& plan, std::vector<int32_t>& unreadable) {
  File movie = File::Open(plan.note.moviePath, File::Mode::kRead);
  for (const int32_t number : KeptNumbers(plan.folder)) {
    if (number > plan.noted.flushed.lastNumber) {
      plan.added.push_back(number);
    } else {
      PlaceKeptFrame(plan, movie, number, unreadable);
    }
  }
}

}  // namespace

bool LoadRepairPlan(const std::string& folder, RepairPlan& plan, RepairOutcome& outcome) {
  const std::optional<InterruptedMovie> found = FindInterruptedMovie(folder);
  if (!found) {
    outcome.error = "there is no note naming a movie in " + folder;
    return false;
  }
  outcome.moviePath = found->note.moviePath;
  if (!found->error.empty()) {
    outcome.error = found->error;
    return false;
  }
  plan.folder = folder;
  plan.note = found->note;
  plan.noted = found->movie;
  const std::optional<AviMovie> movie = ReadAviMovie(plan.note.moviePath, &outcome.error);
  if (!movie) return false;
  plan.movie = *movie;
  PlaceKeptFrames(plan, outcome.unreadable);
  outcome.unlike = plan.unlike;
  outcome.unplaced = plan.unplaced;
  TimeFrames(plan);
  return true;
}

}  // namespace tlvr
