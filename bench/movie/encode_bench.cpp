// Xvid encoding on several cores: encoded frames a second with 1, 2, ... N
// encoders at once, each on a thread of its own with a codec of its own
// (vfw::OpenXvidCodec, set up as the movie's: every frame a key frame, the
// default quantizer), all encoding the same detailed picture at 1920 x 1080
// and 3840 x 2160, in 32-bit bottom-up rows as the captures hand them on.
// Each count of encoders is printed beside the goal of 0.9 x N x what one
// encoder did in the same run, with the time one frame takes an encoder,
// the size of an encoded frame, and the cores the encoders had between
// them (below N when other programs took CPU time meanwhile). The counts
// take turns, round after round, and each keeps its best round.
//
// The picture is DetailedPicture (fine grain at every scale, as a photo or
// a plasma fractal: the slow case for an intra-frame encoder), or a BMP of
// one's own.
//
// Usage: encode_bench [--encoders N] [--seconds S] [--rounds R] [--picture FILE.bmp]
//   --encoders  the most encoders at once (default, and at least, the cores
//               this process may use: its CPU affinity, its CPU quota)
//   --seconds   how long each count of encoders runs a round (default 3)
//   --rounds    rounds (default 3)
//   --picture   a 24- or 32-bit BMP to encode at its own size instead of
//               the generated pictures

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "movie/vfw/codec_xvid.h"
#include "movie/vfw/error_detail.h"
#include "platform/image/bitmap.h"
#include "platform/image/bmp_file.h"
#include "platform/os/cores.h"
#include "tools/cpu_time.h"
#include "tools/detailed_picture.h"

namespace {

using tlvr::Bitmap;
using Clock = std::chrono::steady_clock;
namespace vfw = tlvr::vfw;

struct Options {
  int encoders = 0;
  double seconds = 3;
  int rounds = 3;
  std::string picture;
};

// What the encoders running at once came to together.
struct Count {
  int encoders = 0;
  int64_t frames = 0;
  uint64_t bytes = 0;
  double seconds = 0;     // from the start until the last encoder stopped
  double cpuSeconds = 0;  // the encoders' threads', over those seconds
  std::string error;      // the first encoder's failure; empty when all ran
  double FramesPerSecond() const { return frames / seconds; }
  // The time one frame takes one encoder, all of them running.
  double MsPerFrame() const { return 1e3 * seconds * encoders / frames; }
};

// The start signal the encoders wait for, and where they report.
struct Race {
  explicit Race(int encoders) : ready(encoders) {}
  std::latch ready;  // every encoder set up and warmed
  std::latch go{1};
  Clock::time_point deadline;  // set before `go` opens
  std::mutex mutex;            // guards what follows
  Clock::time_point lastEnd;
  double cpuMs = 0;
  int64_t frames = 0;
  uint64_t bytes = 0;
  std::string error;
};

vfw::BITMAPINFOHEADER InputFormat(const Bitmap& picture) {
  return vfw::PictureFormat(picture.Width(), picture.Height(), picture.BitsPerPixel());
}

// An encoder ready for `picture`'s frames, or nullptr with the reason.
std::unique_ptr<vfw::VideoCodec> SetUp(const Bitmap& picture, std::string& error) {
  std::unique_ptr<vfw::VideoCodec> codec = vfw::OpenXvidCodec();
  std::vector<uint8_t> stored;
  if (!codec || !codec->Begin(InputFormat(picture), 0xFFFFFFFF, stored)) {
    error = vfw::LastErrorDetail();
    return nullptr;
  }
  return codec;
}

bool EncodeOnce(vfw::VideoCodec& codec, const Bitmap& frame, uint64_t& bytes) {
  std::span<const uint8_t> encoded;
  bool keyFrame = false;
  if (!codec.Encode({frame.Bits(), frame.ImageBytes()}, encoded, keyFrame)) return false;
  bytes += encoded.size();
  return true;
}

// One encoder's thread: its own codec and its own copy of the frame, as a
// worker of the movie has; one frame to warm up, then frames until the
// deadline.
void Encoder(const Bitmap& picture, Race& race) {
  std::string error;
  const Bitmap frame = picture;
  std::unique_ptr<vfw::VideoCodec> codec = SetUp(frame, error);
  uint64_t bytes = 0;
  if (codec && !EncodeOnce(*codec, frame, bytes)) error = vfw::LastErrorDetail();
  race.ready.count_down();
  race.go.wait();
  const double cpu = tlvr::bench::ThreadCpuMs();
  int64_t frames = 0;
  bytes = 0;
  while (error.empty() && Clock::now() < race.deadline) {
    if (!EncodeOnce(*codec, frame, bytes)) error = vfw::LastErrorDetail();
    ++frames;
  }
  std::lock_guard lock(race.mutex);
  race.lastEnd = std::max(race.lastEnd, Clock::now());
  race.cpuMs += tlvr::bench::ThreadCpuMs() - cpu;
  race.frames += frames;
  race.bytes += bytes;
  if (race.error.empty()) race.error = error;
}

Count RunEncoders(const Bitmap& picture, int encoders, double seconds) {
  Race race(encoders);
  std::vector<std::thread> threads;
  for (int i = 0; i < encoders; ++i) threads.emplace_back([&] { Encoder(picture, race); });
  race.ready.wait();
  const Clock::time_point start = Clock::now();
  race.deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  race.go.count_down();
  for (std::thread& thread : threads) thread.join();
  Count count;
  count.encoders = encoders;
  count.frames = race.frames;
  count.bytes = race.bytes;
  count.seconds = std::chrono::duration<double>(race.lastEnd - start).count();
  count.cpuSeconds = race.cpuMs / 1e3;
  count.error = race.error;
  return count;
}

void PrintCount(const Bitmap& picture, const Count& count, double oneEncoder) {
  const std::string size = std::to_string(picture.Width()) + "x" + std::to_string(picture.Height());
  if (!count.error.empty() || count.frames == 0) {
    std::printf("%-10s %8d  failed: %s\n", size.c_str(), count.encoders, count.error.c_str());
    return;
  }
  const double goal = 0.9 * count.encoders * oneEncoder;
  const bool reference = count.encoders == 1;
  std::printf("%-10s %8d %10.1f %10.2f %9.0f %10.2f %10s %8.2f x  %s\n", size.c_str(),
              count.encoders, count.FramesPerSecond(), count.MsPerFrame(),
              count.bytes / 1024.0 / count.frames, count.cpuSeconds / count.seconds,
              reference ? "reference" : std::to_string(static_cast<int>(goal + 0.5)).c_str(),
              count.FramesPerSecond() / oneEncoder,
              reference                         ? ""
              : count.FramesPerSecond() >= goal ? "met"
                                                : "not met");
  std::fflush(stdout);
}

// Every count of encoders once a round, keeping each count's best round.
std::vector<Count> BestOfRounds(const Bitmap& picture, int maxEncoders, const Options& options) {
  std::vector<Count> best(static_cast<size_t>(maxEncoders));
  for (int round = 0; round < options.rounds; ++round) {
    for (int encoders = 1; encoders <= maxEncoders; ++encoders) {
      const Count count = RunEncoders(picture, encoders, options.seconds);
      Count& kept = best[static_cast<size_t>(encoders - 1)];
      if (!kept.error.empty()) continue;  // a failure is what is shown
      const bool failed = !count.error.empty() || count.frames == 0;
      if (failed || kept.frames == 0 || count.FramesPerSecond() > kept.FramesPerSecond()) {
        kept = count;
      }
    }
  }
  return best;
}

void RunPicture(const Bitmap& picture, int maxEncoders, const Options& options) {
  const std::vector<Count> counts = BestOfRounds(picture, maxEncoders, options);
  for (const Count& count : counts) PrintCount(picture, count, counts.front().FramesPerSecond());
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) return false;
    if (option == "--encoders") {
      options.encoders = std::atoi(value);
    } else if (option == "--seconds") {
      options.seconds = std::atof(value);
    } else if (option == "--rounds") {
      options.rounds = std::atoi(value);
    } else if (option == "--picture") {
      options.picture = value;
    } else {
      return false;
    }
    ++i;
  }
  return options.seconds > 0 && options.rounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: encode_bench [--encoders N] [--seconds S] [--rounds R]"
                 " [--picture FILE.bmp]\n");
    return 2;
  }
  const int cores = tlvr::UsableCores();
  const int maxEncoders = std::max(cores, options.encoders);
  std::printf(
      "Xvid encoders at once, each on its own thread; %d cores; best of %d rounds of %.1f s\n",
      cores, options.rounds, options.seconds);
  std::printf("%-10s %8s %10s %10s %9s %10s %10s %10s\n", "picture", "encoders", "frames/s",
              "ms/frame", "KiB/frame", "cores used", "goal", "vs one");
  if (!options.picture.empty()) {
    Bitmap picture;
    std::string error;
    if (!tlvr::LoadBmp(options.picture, picture, &error)) {
      std::fprintf(stderr, "cannot read %s: %s\n", options.picture.c_str(), error.c_str());
      return 1;
    }
    RunPicture(picture, maxEncoders, options);
    return 0;
  }
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    RunPicture(tlvr::bench::DetailedPicture(width, height), maxEncoders, options);
  }
  return 0;
}
