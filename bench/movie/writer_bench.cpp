// Movie writer benchmark: frames per second through TAviFromBitmaps for
// 'DIB ' and 'xvid' at 554 x 376 and 1920 x 1080, from frames already in
// memory, each beside a reference measured in the same run:
//   'DIB '  the same bytes written to a plain file, one write per frame;
//   'xvid'  the same frames encoded by the Xvid codec alone, same settings.
// Then what a flush costs while writing, as the movie written while
// recording flushes once a second, beside a plain file synced as often;
// the peak memory of whole movies of two lengths (each in a child
// process), and ffprobe's packet count of every movie written.
//
// Usage: writer_bench [folder]   (default: a fresh folder under /tmp,
// removed at the end). Each figure is the best of three runs.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "movie/vfw/codec_xvid.h"
#include "movie/vfw/riff_muxer.h"
#include "movie/writer/avi_from_bitmaps.h"
#include "platform/image/bitmap.h"
#include "platform/os/file.h"

namespace {

using tlvr::Bitmap;
using tlvr::TAviFromBitmaps;
using tlvr::vfw::DWORD;
using tlvr::vfw::MKFOURCC;

const DWORD kDib = MKFOURCC('D', 'I', 'B', ' ');
const DWORD kXvid = MKFOURCC('x', 'v', 'i', 'd');
constexpr int kRuns = 5;

void Fill(Bitmap& frame, int left, int top, int right, int bottom, uint32_t rgb) {
  for (int y = std::max(top, 0); y < std::min(bottom, frame.Height()); ++y) {
    for (int x = std::max(left, 0); x < std::min(right, frame.Width()); ++x) {
      frame.SetPixel(x, y, rgb);
    }
  }
}

// A desktop: a smooth background, a window with a title bar and lines of
// dark glyph strokes on white, and a panel at the bottom.
Bitmap ScreenFrame(int width, int height, uint32_t seed) {
  Bitmap frame(width, height, 32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t blue = 120 + 100 * x / width, green = 60 + 80 * y / height;
      frame.SetPixel(x, y, (30u << 16) | (green << 8) | blue);
    }
  }
  std::mt19937 random(seed);
  const int left = width / 16 + static_cast<int>(seed % 4) * 8, top = height / 12;
  const int right = width - width / 10, bottom = height - height / 8;
  Fill(frame, left, top, right, top + 22, 0x3465A4);
  Fill(frame, left, top + 22, right, bottom, 0xFFFFFF);
  for (int line = top + 30; line + 12 < bottom; line += 16) {
    for (int cell = left + 6; cell + 7 < right - 6; cell += 7) {
      if (random() % 6 == 0) continue;
      for (int stroke = 0; stroke < 3; ++stroke) {
        const int x = cell + static_cast<int>(random() % 5),
                  y = line + static_cast<int>(random() % 8);
        const bool vertical = random() % 2 == 0;
        for (int k = 0; k < 4; ++k)
          frame.SetPixel(vertical ? x : x + k % 2, vertical ? y + k : y, 0x202020);
      }
    }
  }
  Fill(frame, 0, height - 28, width, height, 0xDDDDDD);
  return frame;
}

// Wall-clock and CPU seconds of one job. The CPU time (this process, user
// and system) shows the cost even when other processes share the cores.
struct Timing {
  double wall = 1e300;
  double cpu = 1e300;
};

double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

Timing Measure(const std::function<void()>& work) {
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          CpuSeconds() - cpuStart};
}

// The best times of each of two jobs, run by turns so that both see the
// same machine (other processes, CPU clock, page cache).
std::pair<Timing, Timing> BestOfEach(const std::function<void()>& first,
                                     const std::function<void()>& second) {
  Timing bestFirst, bestSecond;
  for (int run = 0; run < kRuns; ++run) {
    for (auto [job, best] : {std::pair{&first, &bestFirst}, std::pair{&second, &bestSecond}}) {
      const Timing t = Measure(*job);
      best->wall = std::min(best->wall, t.wall);
      best->cpu = std::min(best->cpu, t.cpu);
    }
  }
  return {bestFirst, bestSecond};
}

void PrintRow(const std::string& label, const char* codec, int frames, Timing writer,
              const char* reference, Timing ref, const char* target, const std::string& note) {
  std::printf("%-10s %-5s %4d  %8.1f  %-18s %8.1f  %5.2fx  %5.2fx  %-7s %s\n", label.c_str(), codec,
              frames, frames / writer.wall, reference, frames / ref.wall, writer.wall / ref.wall,
              writer.cpu / ref.cpu, target, note.c_str());
}

// A whole movie through the writer; false when a frame was refused.
bool WriteMovie(const std::string& path, DWORD codec, const std::vector<Bitmap>& frames,
                int count) {
  auto writer = TAviFromBitmaps::CreateAviFile(path, codec, 30, 1);
  for (int i = 0; i < count; ++i) {
    if (writer->AppendNewFrame(&frames[i % frames.size()]) != tlvr::vfw::S_OK) {
      std::fprintf(stderr, "frame %d: %s\n", i, writer->GetLastErrorMessage().c_str());
      return false;
    }
  }
  return true;  // destroying the writer completes the file, inside the timing
}

void WritePlain(const std::string& path, const std::vector<Bitmap>& frames, int count) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (int i = 0; i < count; ++i) {
    const Bitmap& frame = frames[i % frames.size()];
    if (::write(fd, frame.Bits(), frame.ImageBytes()) != static_cast<ssize_t>(frame.ImageBytes())) {
      std::perror("plain write");
      break;
    }
  }
  ::close(fd);
}

bool EncodeDirect(const std::vector<Bitmap>& frames, int count) {
  auto codec = tlvr::vfw::OpenXvidCodec();
  if (!codec) return false;
  tlvr::vfw::BITMAPINFOHEADER input{};
  input.biSize = sizeof input;
  input.biWidth = frames[0].Width();
  input.biHeight = frames[0].Height();
  input.biPlanes = 1;
  input.biBitCount = 32;
  std::vector<uint8_t> stored;
  if (!codec->Begin(input, 0xFFFFFFFFu, stored)) return false;
  for (int i = 0; i < count; ++i) {
    const Bitmap& frame = frames[i % frames.size()];
    std::span<const uint8_t> encoded;
    bool key = false;
    if (!codec->Encode({frame.Bits(), frame.ImageBytes()}, encoded, key)) return false;
  }
  return true;
}

// ffprobe's count of the movie's video packets; -1 when it could not tell.
long ProbePackets(const std::string& path) {
  const std::string command =
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
      "-of csv=p=0 '" +
      path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  long packets = -1;
  if (std::fscanf(pipe, "%ld", &packets) != 1) packets = -1;
  ::pclose(pipe);
  return packets;
}

std::string Checked(const std::string& path, int frames) {
  const long packets = ProbePackets(path);
  if (packets < 0) return "ffprobe: not checked";
  return "ffprobe: " + std::to_string(packets) + " frames" + (packets == frames ? "" : " WRONG");
}

struct Size {
  int width, height, frames;
};

void MeasureSize(const Size& size, const std::string& folder) {
  std::vector<Bitmap> frames;
  for (uint32_t seed = 1; seed <= 4; ++seed)
    frames.push_back(ScreenFrame(size.width, size.height, seed));
  const std::string label = std::to_string(size.width) + "x" + std::to_string(size.height);
  const std::string dibPath = folder + "/dib.avi", xvidPath = folder + "/xvid.avi";
  const std::string plainPath = folder + "/plain.raw";

  bool ok = true;
  // Each file is removed before it is written again, so that neither job
  // pays for dropping the other's old pages.
  const auto [dib, plain] = BestOfEach(
      [&] {
        std::filesystem::remove(dibPath);
        ok = WriteMovie(dibPath, kDib, frames, size.frames) && ok;
      },
      [&] {
        std::filesystem::remove(plainPath);
        WritePlain(plainPath, frames, size.frames);
      });
  PrintRow(label, "DIB", size.frames, dib, "plain file write", plain, "<= 1.5x",
           Checked(dibPath, size.frames));

  if (tlvr::vfw::OpenXvidCodec() == nullptr) {
    std::printf("%-10s xvid  libxvidcore.so.4 not found: not measured\n", label.c_str());
    return;
  }
  const auto [xvid, direct] = BestOfEach(
      [&] {
        std::filesystem::remove(xvidPath);
        ok = WriteMovie(xvidPath, kXvid, frames, size.frames) && ok;
      },
      [&] { ok = EncodeDirect(frames, size.frames) && ok; });
  const double kilobytes = std::filesystem::file_size(xvidPath) / 1024.0 / size.frames;
  PrintRow(
      label, "xvid", size.frames, xvid, "libxvidcore alone", direct, "<= 1.1x",
      Checked(xvidPath, size.frames) + ", " + std::to_string(std::lround(kilobytes)) + " KB/frame");
  if (!ok) std::printf("  a movie failed: see above\n");
  std::filesystem::remove(dibPath);
  std::filesystem::remove(xvidPath);
  std::filesystem::remove(plainPath);
}

// Frames of `bytes` (a small Xvid frame is a few KB) straight into the
// muxer, a flush after every `perFlush` of them when `flush`; the file's
// size, or 0 when a write failed.
uint64_t MuxFrames(const std::string& path, int frames, size_t bytes, int perFlush, bool flush) {
  using namespace tlvr::vfw;
  std::unique_ptr<RiffMuxer> muxer;
  if (FAILED(RiffMuxer::Create(path, muxer))) return 0;
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = kXvid;
  info.dwScale = 1;
  info.dwRate = 30;
  info.rcFrame = {0, 0, 554, 376};
  muxer->SetStreamHeader(info);
  BITMAPINFOHEADER format{};
  format.biSize = sizeof format;
  format.biWidth = 554;
  format.biHeight = 376;
  format.biPlanes = 1;
  format.biBitCount = 24;
  format.biCompression = kXvid;
  if (FAILED(muxer->WriteHeader({reinterpret_cast<const uint8_t*>(&format), sizeof format},
                                MKFOURCC('0', '0', 'd', 'c')))) {
    return 0;
  }
  const std::vector<uint8_t> frame(bytes, 0x5A);
  for (int i = 1; i <= frames; ++i) {
    if (FAILED(muxer->WriteFrame(frame, true))) return 0;
    if (flush && i % perFlush == 0 && FAILED(muxer->Flush())) return 0;
  }
  if (FAILED(muxer->WriteTrailer())) return 0;
  return std::filesystem::file_size(path);
}

// The same bytes to a plain file, synced as often: the least any flush
// costs.
void WriteAndSync(const std::string& path, int frames, size_t bytes, int perFlush) {
  tlvr::File file = tlvr::File::Open(path, tlvr::File::Mode::kCreateOrTruncate);
  const std::vector<uint8_t> frame(bytes + 8, 0x5A);
  uint64_t at = 0;
  for (int i = 1; i <= frames && file; ++i, at += frame.size()) {
    tlvr::ByteRange part{frame.data(), frame.size()};
    if (!file.WriteAt(&part, 1, at)) return;
    if (i % perFlush == 0) file.Sync();
  }
  file.Close();
}

// A flush every 30 frames, as while recording at 30 frames a second.
void MeasureFlush(const std::string& folder) {
  constexpr int kFrames = 3000, kPerFlush = 30;
  constexpr size_t kBytes = 4096;
  const std::string flushed = folder + "/flushed.avi", plain = folder + "/synced.raw";
  uint64_t flushedBytes = 0;
  const auto [muxer, reference] = BestOfEach(
      [&] {
        std::filesystem::remove(flushed);
        flushedBytes = MuxFrames(flushed, kFrames, kBytes, kPerFlush, true);
      },
      [&] {
        std::filesystem::remove(plain);
        WriteAndSync(plain, kFrames, kBytes, kPerFlush);
      });
  const uint64_t unflushedBytes = MuxFrames(folder + "/unflushed.avi", kFrames, kBytes, 0, false);
  const int flushes = kFrames / kPerFlush;
  std::printf(
      "%d frames of %zu bytes, a flush every %d: %.2f ms a flush, beside %.2f ms for a\n"
      "plain file synced as often (%.2fx); the flushed movie %+lld bytes against the\n"
      "unflushed one   %s\n",
      kFrames, kBytes, kPerFlush, muxer.wall * 1000 / flushes, reference.wall * 1000 / flushes,
      muxer.wall / reference.wall,
      static_cast<long long>(flushedBytes) - static_cast<long long>(unflushedBytes),
      flushedBytes == 0 || unflushedBytes == 0 ? "FAILED" : Checked(flushed, kFrames).c_str());
  std::filesystem::remove(flushed);
  std::filesystem::remove(plain);
  std::filesystem::remove(folder + "/unflushed.avi");
}

// Peak resident memory (KB) of a child process that writes one movie.
long PeakKilobytesOfMovie(const std::string& path, DWORD codec, const Size& size, int count) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<Bitmap> frames;
    for (uint32_t seed = 1; seed <= 4; ++seed)
      frames.push_back(ScreenFrame(size.width, size.height, seed));
    const bool ok = WriteMovie(path, codec, frames, count);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("  %-4s %dx%d, %5d frames, %6.2f GB file: peak RSS %6.1f MB   %s\n",
                codec == kDib ? "DIB" : "xvid", size.width, size.height, count,
                std::filesystem::file_size(path) / 1e9, usage.ru_maxrss / 1024.0,
                ok ? Checked(path, count).c_str() : "FAILED");
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove(path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  bool removeFolder = false;
  if (argc > 1) {
    folder = argv[1];
  } else {
    std::string pattern = "/tmp/writer-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = pattern;
    removeFolder = true;
  }

  std::printf("Frames per second through the movie writer (best of %d), beside a reference\n",
              kRuns);
  std::printf("Ratios are of the times (writer / reference), wall clock and CPU.\n");
  std::printf("%-10s %-5s %4s  %8s  %-18s %8s  %6s  %6s  %-7s\n", "size", "codec", "n", "writer",
              "reference", "fps", "wall", "cpu", "target");
  for (const Size& size : {Size{554, 376, 300}, Size{1920, 1080, 60}}) MeasureSize(size, folder);

  std::printf("\nFlushing while writing (best of %d):\n", kRuns);
  std::fflush(stdout);
  MeasureFlush(folder);

  std::printf("\nPeak memory as the movie grows (each in its own process):\n");
  std::fflush(stdout);
  const Size full{1920, 1080, 0};
  for (int count : {60, 300}) PeakKilobytesOfMovie(folder + "/rss.avi", kDib, full, count);
  if (tlvr::vfw::OpenXvidCodec() != nullptr) {
    const Size small{554, 376, 0};
    for (int count : {300, 3000}) PeakKilobytesOfMovie(folder + "/rss.avi", kXvid, small, count);
  }
  if (removeFolder) std::filesystem::remove_all(folder);
  return 0;
}
