// Writes movies of known frames with the movie writer, for
// check_pattern_movies.sh, which judges them with ffprobe and ffmpeg. The
// Windows builds run it under Wine, where ffmpeg (a Linux program) cannot be
// started from inside the test, so the judging happens outside.
//
//   write_pattern_movie movie <movie.avi> <frames.raw> <codec> <W>x<H>x<depth> <count> bitmap|raw
//     Hands frames 1..count (NaturalFrame, seeds 1..count) to the writer, as
//     bitmaps or as packed rows, and writes the same frames to frames.raw as
//     top-down rows of depth/8 bytes per pixel, for ffmpeg to compare with.
//     Bitmap frames are followed, after the first, by one 4 pixels wider,
//     which the writer must refuse on its own and go on.
//     Prints "taken <count>" (exit 0), or the writer's failure as
//     "refused: <text>: <detail>" (exit 1).
//
//   write_pattern_movie build <folder> <movie.avi> <compress 0|1> <count>
//     Saves frames 1..count as BMP files in <folder>, builds the movie from
//     them as the program does with frames kept from an earlier recording,
//     and prints the summary, then "frames left <n>": the BMP files the
//     build did not put into the movie and kept.
//
// Exit 2: wrong arguments, or a file of its own that could not be written.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie/build/movie_build.h"
#include "movie/frame_patterns.h"
#include "movie/writer/avi_from_bitmaps.h"
#include "platform/image/bmp_file.h"
#include "platform/os/files.h"

namespace tlvr {
namespace {

constexpr const char* kDiffersText = "Frame Size or Depth Differs from the First Frame";

struct Shape {
  int width = 0, height = 0, depth = 0;
};

bool ParseShape(const char* text, Shape& shape) {
  return std::sscanf(text, "%dx%dx%d", &shape.width, &shape.height, &shape.depth) == 3 &&
         shape.width > 0 && shape.height > 0 && (shape.depth == 24 || shape.depth == 32);
}

vfw::DWORD FourCc(const std::string& text) {
  const std::string padded = (text + "    ").substr(0, 4);
  return vfw::MKFOURCC(padded[0], padded[1], padded[2], padded[3]);
}

int Refused(const TAviFromBitmaps& writer) {
  std::printf("refused: %s: %s\n", writer.GetLastErrorMessage().c_str(),
              writer.GetLastErrorDetail().c_str());
  return 1;
}

// The frame's rows from the top, as ffmpeg's rawvideo reads them.
void AppendTopDownRows(const Bitmap& frame, std::ofstream& out) {
  const size_t rowBytes = static_cast<size_t>(frame.Width()) * (frame.BitsPerPixel() / 8);
  for (int y = 0; y < frame.Height(); ++y) {
    out.write(reinterpret_cast<const char*>(frame.RowFromTop(y)),
              static_cast<std::streamsize>(rowBytes));
  }
}

int WriteMovie(const std::string& moviePath, const std::string& framesPath,
               const std::string& codec, const Shape& shape, int count, bool raw) {
  std::ofstream frames(PathOf(framesPath), std::ios::binary);
  if (!frames) return 2;
  auto writer = TAviFromBitmaps::CreateAviFile(moviePath, FourCc(codec), 25, 1);
  const auto depth = static_cast<uint16_t>(shape.depth);
  for (int i = 1; i <= count; ++i) {
    const Bitmap frame =
        testing::NaturalFrame(shape.width, shape.height, depth, static_cast<uint32_t>(i));
    const std::vector<uint8_t> packed = testing::PackedRows(frame);
    const vfw::HRESULT hr =
        raw ? writer->AppendNewFrame(shape.width, shape.height, packed.data(), shape.depth)
            : writer->AppendNewFrame(&frame);
    if (hr != vfw::S_OK) return Refused(*writer);
    AppendTopDownRows(frame, frames);
    if (i == 1 && !raw) {
      const Bitmap wider = testing::NaturalFrame(shape.width + 4, shape.height, depth, 99);
      if (writer->AppendNewFrame(&wider) != vfw::E_FAIL ||
          writer->GetLastErrorMessage() != kDiffersText) {
        std::printf("a wider frame was not refused as differing: %s\n",
                    writer->GetLastErrorMessage().c_str());
        return 2;
      }
    }
  }
  if (writer->CloseMovie() != vfw::S_OK) return Refused(*writer);
  frames.close();
  if (!frames) return 2;
  std::printf("taken %d\n", count);
  return 0;
}

int BuildFromKeptFrames(const std::string& folder, const std::string& moviePath, bool compress,
                        int count) {
  if (!ForceDirectories(folder)) return 2;
  for (int i = 1; i <= count; ++i) {
    const Bitmap frame = testing::NaturalFrame(64, 48, 32, static_cast<uint32_t>(i));
    if (!SaveBmp(frame, folder + "/" + std::to_string(i) + ".bmp")) return 2;
  }
  BuildWindow window;
  window.showProgress = [](int32_t) {};
  window.setProgress = [](int32_t) {};
  window.hideProgress = [] {};
  window.processMessages = [] {};
  window.showMessage = [](const std::string& text) { std::printf("%s\n", text.c_str()); };
  window.compress = compress;
  window.fileName = moviePath;
  if (!BuildMovieFromKeptFrames(window, folder)) return 2;
  // A folder whose every frame went into the movie is removed.
  int left = 0;
  std::error_code gone;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(folder), gone)) {
    if (entry.path().extension() == ".bmp") ++left;
  }
  std::printf("frames left %d\n", left);
  return 0;
}

}  // namespace
}  // namespace tlvr

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  tlvr::Shape shape;
  if (args.size() == 7 && args[0] == "movie" && ParseShape(args[4].c_str(), shape) &&
      (args[6] == "bitmap" || args[6] == "raw")) {
    return tlvr::WriteMovie(args[1], args[2], args[3], shape, std::atoi(args[5].c_str()),
                            args[6] == "raw");
  }
  if (args.size() == 5 && args[0] == "build") {
    return tlvr::BuildFromKeptFrames(args[1], args[2], args[3] == "1", std::atoi(args[4].c_str()));
  }
  std::fprintf(stderr, "usage: write_pattern_movie movie|build ... (see the source)\n");
  return 2;
}
