#include "movie/movie_repair.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "movie/avi_reader.h"
#include "movie/vfw/codec.h"
#include "movie/vfw/error_detail.h"
#include "movie/vfw/riff_muxer.h"
#include "platform/image/bmp_file.h"
#include "platform/os/file.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"
#include "recording/recording_loop.h"

namespace tlvr {

namespace {

using vfw::DWORD;

// What a repair works from, found before anything is written.
struct RepairPlan {
  std::string folder;
  MovieNote note;
  AviMovie movie;
  std::vector<int32_t> inMovie;  // kept frames numbered up to the note's last flushed one
  std::vector<int32_t> added;    // kept frames numbered above it, to append
  int64_t firstSavedMs = 0;
  int64_t lastSavedMs = 0;
  MovieRate rate;
};

std::string SystemReason() {
  return SystemErrorText(LastSystemError());
}

bool GoOn(const RepairHooks& hooks, RepairStep step) {
  return !hooks.goOn || hooks.goOn(step);
}

// The numbers of the frame files in `folder`, in order.
std::vector<int32_t> KeptNumbers(const std::string& folder) {
  return FindKeptFrames(folder).numbers;
}

// The save times of the recording's first and last frames, and its rate.
void TimeFrames(RepairPlan& plan) {
  const NoteFlush& flushed = plan.note.flushed;
  int64_t first = flushed.frames > 0 ? flushed.firstSavedMs : 0;
  int64_t last = flushed.frames > 0 ? flushed.lastSavedMs : 0;
  for (const std::vector<int32_t>* numbers : {&plan.inMovie, &plan.added}) {
    for (const int32_t number : *numbers) {
      const int64_t saved = SavedAtMs(FrameFileName(plan.folder, number));
      if (saved == 0) continue;
      if (first == 0 || saved < first) first = saved;
      last = std::max(last, saved);
    }
  }
  plan.firstSavedMs = first;
  plan.lastSavedMs = last;
  const int32_t frames = flushed.frames + static_cast<int32_t>(plan.added.size());
  const std::chrono::milliseconds span =
      first == 0 ? std::chrono::milliseconds{0}
                 : std::chrono::milliseconds{last - first} + kFramePeriod;
  plan.rate = MovieRateFor(frames, span, 0);
}

bool LoadPlan(const std::string& folder, RepairPlan& plan, std::string& error) {
  const std::optional<InterruptedMovie> found = FindInterruptedMovie(folder);
  if (!found) {
    error = "there is no note naming a movie in " + folder;
    return false;
  }
  if (!found->error.empty()) {
    error = found->error;
    return false;
  }
  plan.folder = folder;
  plan.note = found->note;
  const std::optional<AviMovie> movie = ReadAviMovie(plan.note.moviePath, &error);
  if (!movie) return false;
  plan.movie = *movie;
  for (const int32_t number : KeptNumbers(folder)) {
    (number <= plan.note.flushed.lastNumber ? plan.inMovie : plan.added).push_back(number);
  }
  TimeFrames(plan);
  return true;
}

std::vector<uint8_t> ReadChunk(File& file, const AviChunk& chunk, bool& ok) {
  std::vector<uint8_t> bytes(chunk.size);
  ok = file.ReadAt(bytes.data(), bytes.size(), chunk.dataAt);
  return bytes;
}

// Kept frames up to the last flushed one are the movie's last durable
// frames, in order (their deletion was cut short). An uncompressed movie
// stores each picture as it is, so each must match its chunk exactly.
bool CheckFramesInMovie(const RepairPlan& plan, std::string& error) {
  if (plan.movie.chunkId != vfw::MKFOURCC('0', '0', 'd', 'b')) return true;
  const int32_t durable = plan.note.flushed.frames;
  if (static_cast<int32_t>(plan.inMovie.size()) > durable) {
    error = "the movie holds fewer frames than the kept ones it should hold";
    return false;
  }
  File file = File::Open(plan.note.moviePath, File::Mode::kRead);
  for (size_t i = 0; i < plan.inMovie.size(); ++i) {
    const int32_t number = plan.inMovie[i];
    const size_t chunk = static_cast<size_t>(durable) - plan.inMovie.size() + i;
    Bitmap picture;
    bool read = false;
    const std::vector<uint8_t> stored = ReadChunk(file, plan.movie.frames[chunk], read);
    if (!read || !LoadBmp(FrameFileName(plan.folder, number), picture) ||
        picture.ImageBytes() != stored.size() ||
        std::memcmp(picture.Bits(), stored.data(), stored.size()) != 0) {
      error = "frame " + std::to_string(number) + " is not in the movie as the note says";
      return false;
    }
  }
  return true;
}

// An MPEG-4 frame is a key frame when its first picture (VOP) is intra
// coded: the two bits after the VOP start code are 0.
bool IsMpeg4KeyFrame(std::span<const uint8_t> frame) {
  for (size_t i = 0; i + 4 < frame.size(); ++i) {
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB6) {
      return (frame[i + 4] >> 6) == 0;
    }
  }
  return false;
}

// Encodes kept frames with the movie's codec, as its writer did.
class FrameEncoder {
 public:
  bool Open(const AviMovie& movie, std::string& error) {
    codec_ = vfw::OpenVideoCodec(movie.header.fccHandler);
    if (!codec_) {
      error = "the movie's codec cannot be used here";
      return false;
    }
    std::memcpy(&stored_, movie.format.data(), sizeof stored_);
    quality_ = movie.header.dwQuality;
    return true;
  }

  bool Encode(const Bitmap& picture, std::vector<uint8_t>& out, bool& keyFrame,
              std::string& error) {
    if (picture.Width() != stored_.biWidth || picture.Height() != std::abs(stored_.biHeight)) {
      error = "a kept frame's size differs from the movie's";
      return false;
    }
    if (!begun_ && !Begin(picture, error)) return false;
    std::span<const uint8_t> encoded;
    if (!codec_->Encode({picture.Bits(), picture.ImageBytes()}, encoded, keyFrame)) {
      error = "the movie's codec could not encode a kept frame";
      return false;
    }
    out.assign(encoded.begin(), encoded.end());
    return true;
  }

  // The codec's own time and rate inside a stored frame: its place in the
  // repaired movie (a kept frame encoded now counts from 0 in its own
  // encoder), and the movie's rate where the frame states a lower one, as
  // for the movie written while recording. Frames that state neither (all
  // but key frames, every uncompressed one) are left as they are, and so is
  // a frame that cannot be read so: its picture is whole either way.
  void Place(std::vector<uint8_t>& frame, uint64_t index, const MovieRate& rate) const {
    codec_->PlaceInStream(frame, index);
    if (!codec_->StatesRateAtLeast(frame, rate.rate, rate.scale))
      codec_->RewriteRate(frame, rate.rate, rate.scale);
  }

 private:
  bool Begin(const Bitmap& picture, std::string& error) {
    const vfw::BITMAPINFOHEADER input =
        vfw::PictureFormat(picture.Width(), picture.Height(), picture.BitsPerPixel());
    std::vector<uint8_t> format;
    if (!codec_->Begin(input, quality_, format)) {
      error = "the movie's codec cannot take the kept frames";
      return false;
    }
    begun_ = true;
    return true;
  }

  std::unique_ptr<vfw::VideoCodec> codec_;
  vfw::BITMAPINFOHEADER stored_{};
  DWORD quality_ = 0;
  bool begun_ = false;
};

class RepairWriter {
 public:
  RepairWriter(const RepairPlan& plan, const RepairHooks& hooks, RepairOutcome& outcome)
      : plan_(plan), hooks_(hooks), outcome_(outcome) {}

  // Writes the repaired movie to `path`, complete and synced. False with
  // the reason in outcome.error, or when a hook stopped it.
  bool Write(const std::string& path) {
    if (!encoder_.Open(plan_.movie, outcome_.error)) return false;
    vfw::RiffMuxer::Create(path, muxer_);
    if (!muxer_) return Failed("cannot create " + path);
    vfw::AVISTREAMINFOA header = plan_.movie.header;
    header.dwRate = plan_.rate.rate;
    header.dwScale = plan_.rate.scale;
    header.dwLength = 0;
    muxer_->SetStreamHeader(header);
    if (vfw::FAILED(muxer_->WriteHeader(plan_.movie.format, plan_.movie.chunkId))) {
      return Failed("cannot write " + path);
    }
    if (!CopyDurableFrames() || !AppendKeptFrames()) return false;
    if (vfw::FAILED(muxer_->WriteTrailer())) return Failed("cannot complete " + path);
    if (!SyncFolderOf(path)) return Failed("cannot sync the folder of " + path);
    return GoOn(hooks_, RepairStep::kCopyDurable);
  }

 private:
  bool Failed(const std::string& what) {
    const std::string detail = vfw::LastErrorDetail();
    outcome_.error = detail.empty() ? what + ": " + SystemReason() : detail;
    return false;
  }

  bool Put(std::vector<uint8_t>& frame, bool keyFrame) {
    encoder_.Place(frame, static_cast<uint64_t>(written_), plan_.rate);
    if (vfw::FAILED(muxer_->WriteFrame(frame, keyFrame))) return Failed("cannot write a frame");
    if (hooks_.setProgress) hooks_.setProgress(++written_);
    return GoOn(hooks_, RepairStep::kFrameWritten);
  }

  bool CopyDurableFrames() {
    File movie = File::Open(plan_.note.moviePath, File::Mode::kRead);
    const bool compressed = plan_.movie.chunkId == vfw::MKFOURCC('0', '0', 'd', 'c');
    for (int32_t i = 0; i < plan_.note.flushed.frames; ++i) {
      bool read = false;
      std::vector<uint8_t> frame = ReadChunk(movie, plan_.movie.frames[i], read);
      if (!read) return Failed("cannot read " + plan_.note.moviePath);
      if (!Put(frame, !compressed || IsMpeg4KeyFrame(frame))) return false;
      ++outcome_.framesKept;
    }
    return true;
  }

  bool AppendKeptFrames() {
    Bitmap picture;
    std::vector<uint8_t> frame;
    for (const int32_t number : plan_.added) {
      std::string why;
      const std::string file = FrameFileName(plan_.folder, number);
      if (!LoadBmp(file, picture, &why)) {
        // A file a power cut left empty or cut short holds no picture; it
        // stays where it is, and the summary says so.
        outcome_.unreadable.push_back(number);
        continue;
      }
      bool keyFrame = false;
      if (!encoder_.Encode(picture, frame, keyFrame, outcome_.error)) return false;
      if (!Put(frame, keyFrame)) return false;
      ++outcome_.framesAdded;
    }
    return true;
  }

  const RepairPlan& plan_;
  const RepairHooks& hooks_;
  RepairOutcome& outcome_;
  FrameEncoder encoder_;
  std::unique_ptr<vfw::RiffMuxer> muxer_;
  int32_t written_ = 0;
};

bool ReplaceMovie(const std::string& repaired, const std::string& movie, RepairOutcome& outcome) {
  if (!RenameFile(repaired, movie) || !SyncFolderOf(movie)) {
    outcome.error = "cannot replace " + movie + ": " + SystemReason();
    return false;
  }
  return true;
}

// The movie holds every frame now, durably: the note says so before the
// files go, so that a repair stopped while deleting them finds them there.
bool ForgetKeptFrames(const RepairPlan& plan, const RepairHooks& hooks, RepairOutcome& outcome) {
  std::vector<int32_t> all = plan.inMovie;
  for (const int32_t number : plan.added) {
    if (std::find(outcome.unreadable.begin(), outcome.unreadable.end(), number) ==
        outcome.unreadable.end()) {
      all.push_back(number);
    }
  }
  const int32_t last = all.empty() ? plan.note.flushed.lastNumber : all.back();
  const NoteFlush done{last, outcome.framesKept + outcome.framesAdded, plan.firstSavedMs,
                       plan.lastSavedMs};
  if (!AddToMovieNote(plan.folder, done, &outcome.error)) return false;
  if (!GoOn(hooks, RepairStep::kNoted)) return false;
  for (const int32_t number : all) DeleteFile(FrameFileName(plan.folder, number));
  if (!GoOn(hooks, RepairStep::kFramesDeleted)) return false;
  RemoveMovieNote(plan.folder);
  std::error_code ignored;
  std::filesystem::remove(PathOf(plan.folder), ignored);  // only when nothing else is left
  return true;
}

}  // namespace

std::optional<InterruptedMovie> FindInterruptedMovie(const std::string& keptFolder) {
  if (!FileExists(MovieNotePath(keptFolder))) return std::nullopt;
  InterruptedMovie found;
  const std::optional<MovieNote> note = ReadMovieNote(keptFolder, &found.error);
  if (!note) return found;
  found.note = *note;
  if (!FileExists(note->moviePath)) {
    found.error = "the movie " + note->moviePath + " is not there";
    return found;
  }
  const std::optional<AviMovie> movie = ReadAviMovie(note->moviePath, &found.error);
  if (!movie) return found;
  if (static_cast<int32_t>(movie->frames.size()) < note->flushed.frames) {
    found.error = "the movie " + note->moviePath + " holds " +
                  std::to_string(movie->frames.size()) + " whole frames, fewer than the " +
                  std::to_string(note->flushed.frames) + " its recording made durable";
  }
  return found;
}

std::vector<std::string> UnfinishedRepairs(const std::string& frameFolder) {
  std::vector<std::string> unfinished;
  for (const std::string& folder : KeptFoldersBeside(frameFolder)) {
    if (const std::optional<MovieNote> note = ReadMovieNote(folder, nullptr);
        note && note->repairBegun) {
      unfinished.push_back(folder);
    }
  }
  return unfinished;
}

RepairOutcome RepairMovie(const std::string& keptFolder, const RepairHooks& hooks) {
  RepairOutcome outcome;
  RepairPlan plan;
  if (!LoadPlan(keptFolder, plan, outcome.error)) return outcome;
  outcome.moviePath = plan.note.moviePath;
  outcome.rate = plan.rate;
  if (!CheckFramesInMovie(plan, outcome.error)) return outcome;
  if (hooks.showProgress) {
    hooks.showProgress(plan.note.flushed.frames + static_cast<int32_t>(plan.added.size()));
  }
  // Said before anything is written: a repair stopped from here on is
  // offered again at the next start.
  if (!plan.note.repairBegun && !NoteRepairBegun(keptFolder, &outcome.error)) return outcome;
  const std::string repaired = plan.note.moviePath + ".repairing";
  RepairWriter writer(plan, hooks, outcome);
  if (!writer.Write(repaired)) {
    // A copy that failed is no use to anyone; the movie and the frames
    // stay. (One a kill cut short is overwritten by the next repair.)
    if (!outcome.error.empty()) DeleteFile(repaired);
    return outcome;
  }
  if (!ReplaceMovie(repaired, plan.note.moviePath, outcome)) return outcome;
  if (!GoOn(hooks, RepairStep::kRenamed)) return outcome;
  outcome.completed = ForgetKeptFrames(plan, hooks, outcome);
  return outcome;
}

namespace {

std::string Unreadable(const RepairOutcome& outcome) {
  if (outcome.unreadable.empty()) return "";
  std::string numbers;
  for (const int32_t number : outcome.unreadable) {
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
  }
  return "\n" + std::to_string(outcome.unreadable.size()) +
         " kept frame file(s) could not be read and were left where they are: " + numbers;
}

}  // namespace

std::string RepairSummary(const RepairOutcome& outcome) {
  if (!outcome.completed) {
    return "The movie " + outcome.moviePath + " could not be completed: " + outcome.error +
           "\nThe kept frames were left where they are.";
  }
  const int32_t frames = outcome.framesKept + outcome.framesAdded;
  return "The movie " + outcome.moviePath + " was completed: " + std::to_string(frames) +
         " frames (" + std::to_string(outcome.framesAdded) + " from the kept frames), " +
         std::to_string(outcome.rate.rate) + "/" + std::to_string(outcome.rate.scale) +
         " frames a second." + Unreadable(outcome);
}

}  // namespace tlvr
