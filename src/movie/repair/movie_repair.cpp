#include "movie/repair/movie_repair.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "movie/note/movie_id.h"
#include "movie/repair/movie_repair_plan.h"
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

std::string SystemReason() {
  return SystemErrorText(LastSystemError());
}

bool GoOn(const RepairHooks& hooks, RepairStep step) {
  return !hooks.goOn || hooks.goOn(step);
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

  // Writes the repaired movie, holding `movieId`, to `path`, complete and
  // synced. False with the reason in outcome.error, or when a hook stopped
  // it.
  bool Write(const std::string& path, const std::string& movieId) {
    if (!encoder_.Open(plan_.movie, outcome_.error)) return false;
    vfw::RiffMuxer::Create(path, muxer_);
    if (!muxer_) return Failed("cannot create " + path);
    vfw::AVISTREAMINFOA header = plan_.movie.header;
    header.dwRate = plan_.rate.rate;
    header.dwScale = plan_.rate.scale;
    header.dwLength = 0;
    muxer_->SetStreamHeader(header);
    if (!AddData(movieId)) {
      outcome_.error = "the movie's own data does not fit the header of " + path;
      return false;
    }
    if (vfw::FAILED(muxer_->WriteHeader(plan_.movie.format, plan_.movie.chunkId))) {
      return Failed("cannot write " + path);
    }
    if (!CopyDurableFrames() || !PutInUpTo(std::numeric_limits<int32_t>::max())) return false;
    if (vfw::FAILED(muxer_->WriteTrailer())) return Failed("cannot complete " + path);
    if (!SyncFolderOf(path)) return Failed("cannot sync the folder of " + path);
    return GoOn(hooks_, RepairStep::kCopyDurable);
  }

  // The kept frames it put in, in number order.
  const std::vector<int32_t>& PutIn() const { return putIn_; }

 private:
  bool Failed(const std::string& what) {
    const std::string detail = vfw::LastErrorDetail();
    outcome_.error = detail.empty() ? what + ": " + SystemReason() : detail;
    return false;
  }

  // The movie's own data goes with it, but for an id of its own.
  bool AddData(const std::string& movieId) {
    for (const AviDataChunk& data : plan_.movie.data) {
      if (data.id != kMovieIdChunk && vfw::FAILED(muxer_->AddHeaderChunk(data.id, data.data))) {
        return false;
      }
    }
    const auto* id = reinterpret_cast<const uint8_t*>(movieId.data());
    return vfw::SUCCEEDED(muxer_->AddHeaderChunk(kMovieIdChunk, {id, movieId.size()}));
  }

  bool Put(std::vector<uint8_t>& frame, bool keyFrame) {
    encoder_.Place(frame, static_cast<uint64_t>(written_), plan_.rate);
    if (vfw::FAILED(muxer_->WriteFrame(frame, keyFrame))) return Failed("cannot write a frame");
    if (hooks_.setProgress) hooks_.setProgress(++written_);
    return GoOn(hooks_, RepairStep::kFrameWritten);
  }

  // The movie's durable frames, each after the kept frames numbered below
  // it that it does not hold (only a note that numbers its frames has them).
  bool CopyDurableFrames() {
    File movie = File::Open(plan_.note.moviePath, File::Mode::kRead);
    int64_t index = 0;
    if (!plan_.noted.numbers) {
      while (index < plan_.noted.flushed.frames) {
        if (!CopyFrame(movie, index++)) return false;
      }
      return true;
    }
    for (const FrameRun& run : *plan_.noted.numbers) {
      for (int64_t number = run.first; number <= run.last; ++number) {
        if (!PutInUpTo(static_cast<int32_t>(number - 1)) || !CopyFrame(movie, index++)) {
          return false;
        }
      }
    }
    return true;
  }

  bool CopyFrame(File& movie, int64_t index) {
    const bool compressed = plan_.movie.chunkId != kUncompressedChunk;
    bool read = false;
    std::vector<uint8_t> frame =
        ReadChunk(movie, plan_.movie.frames[static_cast<size_t>(index)], read);
    if (!read) return Failed("cannot read " + plan_.note.moviePath);
    if (!Put(frame, !compressed || IsMpeg4KeyFrame(frame))) return false;
    ++outcome_.framesKept;
    return true;
  }

  // The kept frames to put in (inserted, then added) numbered up to `last`
  // that are not in yet.
  bool PutInUpTo(int32_t last) {
    while (next_ < plan_.inserted.size() + plan_.added.size()) {
      const size_t inserted = plan_.inserted.size();
      const int32_t number =
          next_ < inserted ? plan_.inserted[next_] : plan_.added[next_ - inserted];
      if (number > last) break;
      ++next_;
      if (!PutInKeptFrame(number)) return false;
    }
    return true;
  }

  bool PutInKeptFrame(int32_t number) {
    std::string why;
    if (!LoadBmp(FrameFileName(plan_.folder, number), picture_, &why)) {
      // A file a power cut left empty or cut short holds no picture; it
      // stays where it is, and the summary says so.
      outcome_.unreadable.push_back(number);
      return true;
    }
    bool keyFrame = false;
    if (!encoder_.Encode(picture_, frame_, keyFrame, outcome_.error)) return false;
    if (!Put(frame_, keyFrame)) return false;
    ++outcome_.framesAdded;
    putIn_.push_back(number);
    return true;
  }

  const RepairPlan& plan_;
  const RepairHooks& hooks_;
  RepairOutcome& outcome_;
  FrameEncoder encoder_;
  std::unique_ptr<vfw::RiffMuxer> muxer_;
  int32_t written_ = 0;
  size_t next_ = 0;  // of the kept frames to put in, inserted then added
  std::vector<int32_t> putIn_;
  Bitmap picture_;
  std::vector<uint8_t> frame_;
};

// What the repaired movie holds, for the note: every frame it was written
// with, and their numbers when the note knew those of the movie before.
NotedMovie RepairedMovie(const RepairPlan& plan, const std::vector<int32_t>& putIn,
                         const RepairOutcome& outcome, const std::string& movieId) {
  NotedMovie repaired;
  repaired.id = movieId;
  const int32_t last = std::max(plan.noted.flushed.lastNumber, putIn.empty() ? 0 : putIn.back());
  repaired.flushed = {last, outcome.framesKept + outcome.framesAdded, plan.firstSavedMs,
                      plan.lastSavedMs};
  if (plan.noted.numbers) {
    repaired.numbers = plan.noted.numbers;
    for (const int32_t number : putIn) AddTo(*repaired.numbers, number);
  }
  return repaired;
}

bool ReplaceMovie(const std::string& repaired, const std::string& movie, RepairOutcome& outcome) {
  if (!RenameFile(repaired, movie) || !SyncFolderOf(movie)) {
    outcome.error = "cannot replace " + movie + ": " + SystemReason();
    return false;
  }
  return true;
}

// The movie under its name holds the kept frames `putIn` now, and those it
// held already (plan.inMovie), durably: their files go, then the note, and
// the folder if nothing else is left in it.
bool ForgetKeptFrames(const RepairPlan& plan, const std::vector<int32_t>& putIn,
                      const RepairHooks& hooks) {
  for (const std::vector<int32_t>* numbers : {&plan.inMovie, &putIn}) {
    for (const int32_t number : *numbers) DeleteFile(FrameFileName(plan.folder, number));
  }
  if (!GoOn(hooks, RepairStep::kFramesDeleted)) return false;
  RemoveMovieNote(plan.folder);
  std::error_code ignored;
  std::filesystem::remove(PathOf(plan.folder), ignored);  // only when nothing else is left
  return true;
}

// Writes the repaired movie beside the movie, says in the note what it
// holds, and puts it in the movie's place. False with the reason in
// outcome.error, or when a hook stopped it.
bool WriteRepairedMovie(const RepairPlan& plan, const RepairHooks& hooks, RepairOutcome& outcome,
                        std::vector<int32_t>& putIn) {
  const std::string repaired = plan.note.moviePath + ".repairing";
  const std::string movieId = NewMovieId();
  RepairWriter writer(plan, hooks, outcome);
  const bool written = writer.Write(repaired, movieId);
  putIn = writer.PutIn();
  // The note speaks of the copy before it takes the movie's name: a repair
  // stopped after finds whichever of the two is there described.
  if (!written ||
      !AddMovieToNote(plan.folder, RepairedMovie(plan, putIn, outcome, movieId), &outcome.error)) {
    // A copy that failed is no use to anyone; the movie and the frames
    // stay. (One a kill cut short is overwritten by the next repair.)
    if (!outcome.error.empty()) DeleteFile(repaired);
    return false;
  }
  if (!GoOn(hooks, RepairStep::kNoted)) return false;
  if (!ReplaceMovie(repaired, plan.note.moviePath, outcome)) return false;
  return GoOn(hooks, RepairStep::kRenamed);
}

}  // namespace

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
  if (!LoadRepairPlan(keptFolder, plan, outcome)) return outcome;
  outcome.moviePath = plan.note.moviePath;
  outcome.rate = plan.rate;
  if (hooks.showProgress) {
    hooks.showProgress(plan.noted.flushed.frames +
                       static_cast<int32_t>(plan.inserted.size() + plan.added.size()));
  }
  // Said before anything is written: a repair stopped from here on is
  // offered again at the next start.
  if (!plan.note.repairBegun && !NoteRepairBegun(keptFolder, &outcome.error)) return outcome;
  std::vector<int32_t> putIn;
  if (!WriteRepairedMovie(plan, hooks, outcome, putIn)) return outcome;
  outcome.completed = ForgetKeptFrames(plan, putIn, hooks);
  std::sort(outcome.unreadable.begin(), outcome.unreadable.end());
  return outcome;
}

namespace {

// "\n2 kept frame file(s) <why> and were left where they are: 5, 7"
std::string LeftFrames(const std::vector<int32_t>& left, const char* why) {
  if (left.empty()) return "";
  std::string numbers;
  for (const int32_t number : left) {
    if (!numbers.empty()) numbers += ", ";
    numbers += std::to_string(number);
  }
  std::string text = "\n";
  text += std::to_string(left.size());
  text += " kept frame file(s) ";
  text += why;
  text += " and were left where they are: ";
  text += numbers;
  return text;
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
         FramesPerSecondText(outcome.rate) + " frames a second." +
         LeftFrames(outcome.unreadable, "could not be read") +
         LeftFrames(outcome.unlike, "differ from the movie's frames of their numbers") +
         LeftFrames(outcome.unplaced, "may be in the movie already, which its note does not say");
}

}  // namespace tlvr
