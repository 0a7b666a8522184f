// The movie writer: what it puts in the file for the first frame, the
// pictures ffmpeg gets back, its three states, its failure texts with their
// details, and closing the movie.

#include "movie/writer/avi_from_bitmaps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "movie/frame_patterns.h"
#include "movie/vfw/codec_xvid.h"
#include "movie/vfw/error_detail.h"
#include "platform/os/files.h"
#include "platform/os/shared_library.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include "support/file_size_limit.h"
#endif

namespace tlvr {
namespace {

using testing::DecodeBgra;
using testing::ProbeVideo;
using testing::ReadFileBytes;
using testing::ReadU16;
using testing::ReadU32;
using testing::RiffNode;
using testing::TempDir;
using vfw::E_FAIL;
using vfw::MKFOURCC;
using vfw::S_OK;

const vfw::DWORD kDib = MKFOURCC('D', 'I', 'B', ' ');
const vfw::DWORD kXvid = MKFOURCC('x', 'v', 'i', 'd');
const char* const kCodecText = "Unable to Create Compressed Stream: Check your CODEC options";
const char* const kDiffersText = "Frame Size or Depth Differs from the First Frame";
const char* const kWriteText = "Unable to Write Video Stream to the output Movie File";
const char* const kCompleteText = "Unable to Complete the Movie File";
const char* const kRateText = "Unable to Set the Movie's Frame Rate";
const char* const kFlushText = "Unable to Flush the Movie File to Disk";

// What the system says when a folder on a file's path is missing.
// On Windows, ERROR_PATH_NOT_FOUND (3), given as a number: windows.h would
// hide the AVIFile layer's names behind its macros.
#ifdef _WIN32
const std::string kNoSuchFolder = SystemErrorText(3);
#else
const std::string kNoSuchFolder = "No such file or directory";
#endif

std::vector<uint8_t> ChunkBytes(const std::string& path, const RiffNode* node) {
  return node == nullptr ? std::vector<uint8_t>{} : ReadFileBytes(path, node->offset, node->size);
}

// Sizes of the frame chunks of the first RIFF's 'movi' list.
std::vector<uint32_t> FrameChunkSizes(const std::string& path) {
  std::vector<uint32_t> sizes;
  const std::vector<RiffNode> tree = testing::ReadRiffTree(path);
  const RiffNode* movi = tree.empty() ? nullptr : tree[0].Find("movi");
  if (movi == nullptr) return sizes;
  for (const RiffNode& chunk : movi->children) {
    if (chunk.id == "00db" || chunk.id == "00dc") sizes.push_back(chunk.size);
  }
  return sizes;
}

std::string ReadWholeFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path, 0, 1 << 26);
  return {bytes.begin(), bytes.end()};
}

TEST(AviFromBitmaps, NoFramesCreatesNoFile) {
  TempDir dir;
  const std::string path = dir.File("movie.avi");
  auto writer = TAviFromBitmaps::CreateAviFile(path, kDib, 25, 1);
  EXPECT_EQ(writer->GetLastErrorMessage(), "Method Succeeded");
  writer.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The first frame sizes the stream: the header values read back from the
// file's bytes, and ffprobe's view of them.
TEST(AviFromBitmaps, FirstFrameSizesTheStream) {
  TempDir dir;
  const std::string path = dir.File("movie.avi");
  const Bitmap frame = testing::NaturalFrame(554, 376, 32, 1);
  {
    auto writer = TAviFromBitmaps::CreateAviFile(path, kDib, 25, 1);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is opened before the first frame";
    ASSERT_EQ(writer->AppendNewFrame(&frame), S_OK) << writer->GetLastErrorMessage();
    EXPECT_EQ(writer->GetLastErrorMessage(), "Method Succeeded");
  }
  const std::vector<RiffNode> tree = testing::ReadRiffTree(path);
  ASSERT_FALSE(tree.empty());
  const std::vector<uint8_t> strh = ChunkBytes(path, tree[0].Find("hdrl/strl/strh"));
  ASSERT_EQ(strh.size(), 56u);
  EXPECT_EQ(ReadU32(strh, 4), kDib);          // fccHandler
  EXPECT_EQ(ReadU32(strh, 20), 1u);           // dwScale
  EXPECT_EQ(ReadU32(strh, 24), 25u);          // dwRate
  EXPECT_EQ(ReadU32(strh, 36), 833216u);      // dwSuggestedBufferSize
  EXPECT_EQ(ReadU32(strh, 40), 0xFFFFFFFFu);  // dwQuality: the codec's default
  EXPECT_EQ(ReadU16(strh, 48), 0);            // rcFrame
  EXPECT_EQ(ReadU16(strh, 50), 0);
  EXPECT_EQ(ReadU16(strh, 52), 554);
  EXPECT_EQ(ReadU16(strh, 54), 376);
  const std::vector<uint8_t> strf = ChunkBytes(path, tree[0].Find("hdrl/strl/strf"));
  ASSERT_EQ(strf.size(), 40u);
  EXPECT_EQ(ReadU32(strf, 4), 554u);      // biWidth
  EXPECT_EQ(ReadU32(strf, 8), 376u);      // biHeight: positive, bottom-up
  EXPECT_EQ(ReadU16(strf, 14), 32);       // biBitCount
  EXPECT_EQ(ReadU32(strf, 20), 833216u);  // biSizeImage
  const std::vector<uint8_t> strn = ChunkBytes(path, tree[0].Find("hdrl/strl/strn"));
  EXPECT_EQ(std::string(strn.begin(), strn.end()).c_str(), std::string("Video Stream"));
  EXPECT_EQ(FrameChunkSizes(path), std::vector<uint32_t>{833216});

  if (!testing::MediaToolsAvailable()) return;
  std::string error;
  auto probe = ProbeVideo(path, false, &error);
  ASSERT_FALSE(probe.empty()) << error;
  EXPECT_EQ(probe["r_frame_rate"], "25/1");
  EXPECT_EQ(probe["width"], "554");
  EXPECT_EQ(probe["height"], "376");
}

// Uncompressed movies decode to exactly the pixels handed over, from
// bitmaps and from raw buffers, at widths whose rows need padding too.
TEST(AviFromBitmaps, UncompressedMovieDecodesToThePixelsHandedOver) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  struct Case {
    int width, height;
    uint16_t depth;
    bool raw;
  };
  for (const Case& c : {Case{554, 376, 32, false}, Case{101, 61, 24, false},
                        Case{101, 61, 24, true}, Case{64, 40, 32, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << "x" << c.depth << (c.raw ? " raw" : " bitmap"));
    TempDir dir;
    const std::string path = dir.File("movie.avi");
    std::vector<Bitmap> frames;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      frames.push_back(testing::NaturalFrame(c.width, c.height, c.depth, seed));
    }
    {
      auto writer = TAviFromBitmaps::CreateAviFile(path, kDib, 30, 1);
      for (const Bitmap& frame : frames) {
        const std::vector<uint8_t> packed = testing::PackedRows(frame);
        const auto hr = c.raw ? writer->AppendNewFrame(c.width, c.height, packed.data(), c.depth)
                              : writer->AppendNewFrame(&frame);
        ASSERT_EQ(hr, S_OK) << writer->GetLastErrorMessage();
      }
    }
    const testing::DecodedVideo video = DecodeBgra(path);
    ASSERT_EQ(video.error, "");
    ASSERT_EQ(video.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(testing::SamePixels(frames[i], video.frames[i])) << "frame " << i;
    }
  }
}

// ffprobe's view of every frame: "key_frame,pict_type" lines.
std::vector<std::string> FrameTypes(const std::string& path) {
  const testing::ToolResult run =
      testing::RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "frame=key_frame,pict_type", "-of", "csv=p=0", path});
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(AviFromBitmaps, XvidMovieIsAllKeyFramesCloseToTheSource) {
  if (vfw::OpenXvidCodec() == nullptr) GTEST_SKIP() << XvidLibraryName() << " is not installed";
  SKIP_WITHOUT_MEDIA_TOOLS();
  TempDir dir;
  const std::string path = dir.File("movie.avi");
  std::vector<Bitmap> frames;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    frames.push_back(testing::NaturalFrame(320, 240, 32, seed));
  }
  {
    auto writer = TAviFromBitmaps::CreateAviFile(path, kXvid, 25, 1);
    for (const Bitmap& frame : frames) {
      ASSERT_EQ(writer->AppendNewFrame(&frame), S_OK) << writer->GetLastErrorMessage();
    }
  }
  std::string error;
  auto probe = ProbeVideo(path, false, &error);
  ASSERT_FALSE(probe.empty()) << error;
  EXPECT_EQ(probe["codec_name"], "mpeg4");
  EXPECT_EQ(probe["r_frame_rate"], "25/1");
  EXPECT_EQ(FrameTypes(path), std::vector<std::string>(frames.size(), "1,I"));

  const testing::DecodedVideo video = DecodeBgra(path);
  ASSERT_EQ(video.error, "");
  ASSERT_EQ(video.frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    // Mostly the noise in the picture and 4:2:0 chroma; a wrong frame or a
    // wrong row order gives under 15 dB.
    EXPECT_GE(testing::PsnrBgr(frames[i], video.frames[i]), 30.0) << "frame " << i;
  }
}

// A codec that cannot be used fails the first frame; the writer then
// refuses everything at once, keeps the text, and its destruction releases
// nothing twice (the file, already completed, stays as it was). Without the
// Xvid library, the detail names the library that was looked for.
TEST(AviFromBitmaps, UnusableCodecRefusesTheMovie) {
  struct Case {
    const char* name;
    vfw::DWORD codec;
    bool hideXvid;
  };
  for (const Case& c : {Case{"unknown FourCC", MKFOURCC('z', 'z', 'z', '9'), false},
                        Case{"xvid without its library", kXvid, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string library = dir.File(XvidLibraryName());
    if (c.hideXvid) vfw::SetXvidLibraryNameForTesting(library.c_str());
    const std::string path = dir.File("movie.avi");
    const Bitmap frame = testing::NaturalFrame(64, 48, 32, 1);
    auto writer = TAviFromBitmaps::CreateAviFile(path, c.codec, 25, 1);
    EXPECT_EQ(writer->AppendNewFrame(&frame), E_FAIL);
    EXPECT_EQ(writer->GetLastErrorMessage(), kCodecText);
    if (c.hideXvid) {
      EXPECT_EQ(writer->GetLastErrorDetail().rfind("cannot load " + library + ": ", 0), 0u)
          << writer->GetLastErrorDetail();
    }
    vfw::SetXvidLibraryNameForTesting(nullptr);
    const std::vector<uint8_t> packed = testing::PackedRows(frame);
    EXPECT_EQ(writer->AppendNewFrame(&frame), E_FAIL);
    EXPECT_EQ(writer->AppendNewFrame(64, 48, packed.data(), 32), E_FAIL);
    EXPECT_EQ(writer->GetLastErrorMessage(), kCodecText);
    const std::string leftOnDisk = ReadWholeFile(path);
    writer.reset();
    EXPECT_EQ(ReadWholeFile(path), leftOnDisk);
  }
}

// Where the system has no Xvid library (xvidcore.dll is not installed with
// Windows), 'xvid' gives the codec text, and the detail names the library to
// install.
TEST(AviFromBitmaps, XvidWhereTheLibraryIsMissingNamesIt) {
  if (vfw::OpenXvidCodec() != nullptr) GTEST_SKIP() << XvidLibraryName() << " is installed";
  TempDir dir;
  const Bitmap frame = testing::NaturalFrame(64, 48, 32, 1);
  auto writer = TAviFromBitmaps::CreateAviFile(dir.File("movie.avi"), kXvid, 25, 1);
  EXPECT_EQ(writer->AppendNewFrame(&frame), E_FAIL);
  EXPECT_EQ(writer->GetLastErrorMessage(), kCodecText);
  EXPECT_EQ(writer->GetLastErrorDetail().rfind(std::string("cannot load ") + XvidLibraryName(), 0),
            0u)
      << writer->GetLastErrorDetail();
}

// Each refusal keeps its text, and with it the cause the AVIFile layer gave
// ("cannot <action> <file>: <system error>"); refusals the writer finds
// itself have no detail.
TEST(AviFromBitmaps, RefusedFirstFrames) {
  struct Case {
    const char* name;
    std::string path;  // relative to a fresh folder, or absolute
    int32_t width, height, depth;
    const char* text;
    const char* action;  // of the detail; nullptr when there is none
    const char* cause;
  };
  const Bitmap frame = testing::NaturalFrame(64, 48, 32, 1);
  std::vector<Case> cases = {
      {"folder missing", "no/such/folder/movie.avi", 64, 48, 32, "Unable to Create the Movie File",
       "create", kNoSuchFolder.c_str()},
      {"8 bits", "movie.avi", 64, 48, 8, "Unsupported Frame Depth: 8 Bits per Pixel or Fewer",
       nullptr, nullptr},
      {"1 bit", "movie.avi", 64, 48, 1, "Unsupported Frame Depth: 8 Bits per Pixel or Fewer",
       nullptr, nullptr},
      {"no width", "movie.avi", 0, 48, 32, "Unsupported Frame Size", nullptr, nullptr},
  };
#ifndef _WIN32
  cases.push_back({"device full", "/dev/full", 64, 48, 32, "Unable to Set Video Stream Format",
                   "write", "No space left on device"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.path.starts_with('/') ? c.path : dir.File(c.path);
    const std::string detail =
        c.action == nullptr ? "" : std::string("cannot ") + c.action + " " + path + ": " + c.cause;
    // Left by something before: must not come with a refusal that has none.
    vfw::SetLastErrorDetail("an older failure");
    auto writer = TAviFromBitmaps::CreateAviFile(path, kDib, 25, 1);
    EXPECT_EQ(writer->AppendNewFrame(c.width, c.height, frame.Bits(), c.depth), E_FAIL);
    EXPECT_EQ(writer->GetLastErrorMessage(), c.text);
    EXPECT_EQ(writer->GetLastErrorDetail(), detail);
    EXPECT_EQ(writer->AppendNewFrame(&frame), E_FAIL) << "every later frame is refused";
    EXPECT_EQ(writer->GetLastErrorMessage(), c.text);
    EXPECT_EQ(writer->GetLastErrorDetail(), detail);
    writer.reset();
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "no file for a refused first frame";
  }

  TempDir dir;  // no bitmap at all
  auto writer = TAviFromBitmaps::CreateAviFile(dir.File("movie.avi"), kDib, 25, 1);
  EXPECT_EQ(writer->AppendNewFrame(nullptr), E_FAIL);
  EXPECT_EQ(writer->GetLastErrorMessage(), "Unsupported Frame Size");
  EXPECT_EQ(writer->GetLastErrorDetail(), "");
  writer.reset();
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Write failures are caused with a file size limit in a child process (fork,
// RLIMIT_FSIZE), which only POSIX systems have.
#ifndef _WIN32

// The writer's text and detail are these; when not, says what they were on
// stderr (a child's stderr is the test's).
bool Reports(const TAviFromBitmaps& writer, const std::string& text, const std::string& detail) {
  if (writer.GetLastErrorMessage() == text && writer.GetLastErrorDetail() == detail) return true;
  std::fprintf(stderr, "reported \"%s\" / \"%s\", expected \"%s\" / \"%s\"\n",
               writer.GetLastErrorMessage().c_str(), writer.GetLastErrorDetail().c_str(),
               text.c_str(), detail.c_str());
  return false;
}

// A frame that cannot be written releases the movie, which keeps the frames
// written before it; every later frame is refused. The text stays the fixed
// one and the detail gives the cause. The movie was completed around the
// frames before it, so closing it succeeds and keeps that text. Runs in a
// child process, whose file size limit makes the fourth frame's write fail.
TEST(AviFromBitmaps, WriteFailureReleasesTheMovie) {
  TempDir dir;
  const std::string path = dir.File("movie.avi");
  const Bitmap frame = testing::NaturalFrame(64, 48, 32, 1);
  const rlim_t bytes = 81920 + 3 * frame.ImageBytes();  // headers and three frames
  const int written = testing::RunUnderFileSizeLimit(bytes, [&] {
    auto writer = TAviFromBitmaps::CreateAviFile(path, kDib, 25, 1);
    int count = 0;
    while (count < 10 && writer->AppendNewFrame(&frame) == S_OK) ++count;
    const std::string detail = "cannot write " + path + ": File too large";
    const bool texts = Reports(*writer, kWriteText, detail);
    const bool refused = writer->AppendNewFrame(&frame) == E_FAIL &&
                         writer->AppendNewFrame(64, 48, frame.Bits(), 32) == E_FAIL;
    const bool closed = writer->CloseMovie() == S_OK && Reports(*writer, kWriteText, detail);
    writer.reset();
    return texts && refused && closed ? count : 254;
  });
  ASSERT_LT(written, 10) << "254: wrong text or detail, a later frame accepted or the close "
                            "failed; 255: no limit";
  EXPECT_GE(written, 1);
  const testing::DecodedVideo video = DecodeBgra(path);
  ASSERT_EQ(video.error, "");
  EXPECT_EQ(video.frames.size(), static_cast<size_t>(written));
}

// CloseMovie says whether the movie file was completed. Its index goes to
// the file last: with room for every frame but not for the index, only
// closing fails, with its own text and the cause, and the file is cut back
// to its frames, which readers still find. Each case runs in a child
// process under its file size limit; a second close returns the same, and
// later frames are refused.
TEST(AviFromBitmaps, CloseMovieReportsWhetherTheMovieWasCompleted) {
  const Bitmap frame = testing::NaturalFrame(64, 48, 32, 1);
  constexpr int kFrames = 3;
  TempDir dir;
  // The same movie without a limit: its frames end where its ix00 begins.
  const std::string reference = dir.File("reference.avi");
  {
    auto writer = TAviFromBitmaps::CreateAviFile(reference, kDib, 25, 1);
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(writer->AppendNewFrame(&frame), S_OK);
  }
  const std::vector<RiffNode> tree = testing::ReadRiffTree(reference);
  ASSERT_FALSE(tree.empty());
  const RiffNode* ix00 = tree[0].Find("movi/ix00");
  ASSERT_NE(ix00, nullptr);
  const uint64_t framesEnd = ix00->offset - 8;

  struct Case {
    const char* name;
    const char* file;
    int frames;
    rlim_t fileLimit;
    bool completes;
  };
  for (const Case& c :
       {Case{"no frame", "none.avi", 0, RLIM_INFINITY, true},
        Case{"room for everything", "complete.avi", kFrames, RLIM_INFINITY, true},
        Case{"room for the frames and 16 bytes", "cut.avi", kFrames, framesEnd + 16, false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.file);
    const std::string text = c.completes ? "Method Succeeded" : kCompleteText;
    const std::string detail = c.completes ? "" : "cannot write " + path + ": File too large";
    const int result = testing::RunUnderFileSizeLimit(c.fileLimit, [&] {
      auto writer = TAviFromBitmaps::CreateAviFile(path, kDib, 25, 1);
      for (int i = 0; i < c.frames; ++i) {
        if (writer->AppendNewFrame(&frame) != S_OK) return 1;
      }
      const vfw::HRESULT expected = c.completes ? S_OK : E_FAIL;
      if (writer->CloseMovie() != expected || !Reports(*writer, text, detail)) return 2;
      if (writer->CloseMovie() != expected || !Reports(*writer, text, detail)) return 3;
      if (writer->AppendNewFrame(&frame) != E_FAIL) return 4;
      writer.reset();
      return 0;
    });
    ASSERT_EQ(result, 0) << "1: a frame failed, 2: wrong close, 3: wrong second close, "
                            "4: a frame taken after the close";
    if (c.frames == 0) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    EXPECT_EQ(std::filesystem::file_size(path) == framesEnd, !c.completes);
    std::string error;
    auto probe = ProbeVideo(path, true, &error);
    ASSERT_FALSE(probe.empty()) << error;
    EXPECT_EQ(probe["nb_read_packets"], std::to_string(c.frames));
    const testing::DecodedVideo video = DecodeBgra(path, c.frames - 1);
    ASSERT_EQ(video.frames.size(), 1u) << video.error;
    EXPECT_TRUE(testing::SamePixels(frame, video.frames[0]));
  }
}

// A flush the system refuses (/dev/null cannot be synced) stops the movie
// as a failed frame does, with its own text and the cause; later frames
// and flushes are refused and store nothing. The movie stays open for its
// rate until it is closed; closing it fails (a failed sync is final), and
// nothing more is taken after.
TEST(AviFromBitmaps, FlushFailureStopsTheMovie) {
  const Bitmap frame = testing::NaturalFrame(64, 48, 32, 1);
  auto writer = TAviFromBitmaps::CreateAviFile("/dev/null", kDib, 25, 1);
  ASSERT_EQ(writer->AppendNewFrame(&frame), S_OK);
  EXPECT_EQ(writer->FlushMovie(), E_FAIL);
  const std::string detail = "cannot flush /dev/null: Invalid argument";
  EXPECT_TRUE(Reports(*writer, kFlushText, detail));
  EXPECT_EQ(writer->AppendNewFrame(&frame), E_FAIL);
  EXPECT_EQ(writer->FlushMovie(), E_FAIL);
  EXPECT_TRUE(Reports(*writer, kFlushText, detail));
  EXPECT_EQ(writer->SetFrameRate(10, 1), S_OK);
  EXPECT_EQ(writer->FramesTaken(), 1);
  EXPECT_EQ(writer->CloseMovie(), E_FAIL);
  EXPECT_EQ(writer->GetLastErrorMessage(), kCompleteText);
  EXPECT_EQ(writer->SetFrameRate(10, 1), E_FAIL);
}

#endif  // _WIN32

// The rate given at creation is replaced before the first frame, or set
// once frames were taken (and flushed): the headers state it, ffprobe
// reads it, and both ways give the same file. A rate of 0 is refused with
// its cause, and the movie goes on.
TEST(AviFromBitmaps, FrameRateSetBeforeOrAfterTheFrames) {
  const Bitmap frame = testing::NaturalFrame(64, 48, 32, 1);
  TempDir dir;
  std::vector<std::vector<uint8_t>> files;
  for (const bool beforeFrames : {true, false}) {
    SCOPED_TRACE(beforeFrames ? "before the frames" : "after the frames");
    const std::string path = dir.File(beforeFrames ? "before.avi" : "after.avi");
    {
      auto writer = TAviFromBitmaps::CreateAviFile(path, kDib, 25, 1);
      EXPECT_EQ(writer->FlushMovie(), S_OK) << "no file yet";
      if (beforeFrames) {
        ASSERT_EQ(writer->SetFrameRate(30000, 1001), S_OK);
      }
      for (int i = 0; i < 3; ++i) ASSERT_EQ(writer->AppendNewFrame(&frame), S_OK);
      ASSERT_EQ(writer->FlushMovie(), S_OK) << writer->GetLastErrorDetail();
      if (!beforeFrames) {
        ASSERT_EQ(writer->SetFrameRate(30000, 1001), S_OK);
      }
      EXPECT_EQ(writer->SetFrameRate(0, 1), E_FAIL);
      EXPECT_EQ(writer->GetLastErrorMessage(), kRateText);
      EXPECT_EQ(writer->GetLastErrorDetail(), "cannot set a frame rate of 0/1 for " + path);
      ASSERT_EQ(writer->AppendNewFrame(&frame), S_OK) << "the movie stays open";
      EXPECT_EQ(writer->FramesTaken(), 4);
      EXPECT_EQ(writer->CloseMovie(), S_OK);
    }
    files.push_back(ReadFileBytes(path, 0, 1 << 20));
    const std::vector<RiffNode> tree = testing::ReadRiffTree(path);
    ASSERT_FALSE(tree.empty());
    const std::vector<uint8_t> strh = ChunkBytes(path, tree[0].Find("hdrl/strl/strh"));
    EXPECT_EQ(ReadU32(strh, 20), 1001u);   // dwScale
    EXPECT_EQ(ReadU32(strh, 24), 30000u);  // dwRate
    const std::vector<uint8_t> avih = ChunkBytes(path, tree[0].Find("hdrl/avih"));
    EXPECT_EQ(ReadU32(avih, 0), 33366u);  // dwMicroSecPerFrame
    if (!testing::MediaToolsAvailable()) continue;
    std::string error;
    auto probe = ProbeVideo(path, false, &error);
    ASSERT_FALSE(probe.empty()) << error;
    EXPECT_EQ(probe["avg_frame_rate"], "30000/1001");
    EXPECT_EQ(probe["nb_frames"], "4");
  }
  EXPECT_TRUE(files[0] == files[1]);
}

// A raw buffer handed over first sizes the stream; its frames hold packed
// rows, width x height x 3 bytes.
TEST(AviFromBitmaps, RawFirstFrameSizesTheStream) {
  TempDir dir;
  const std::string path = dir.File("movie.avi");
  const Bitmap frame = testing::NaturalFrame(100, 100, 24, 1);
  const std::vector<uint8_t> packed = testing::PackedRows(frame);
  {
    auto writer = TAviFromBitmaps::CreateAviFile(path, kDib, 10, 1);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(writer->AppendNewFrame(100, 100, packed.data(), 24), S_OK);
    }
  }
  EXPECT_EQ(FrameChunkSizes(path), std::vector<uint32_t>(3, 30000));
  const std::vector<RiffNode> tree = testing::ReadRiffTree(path);
  ASSERT_FALSE(tree.empty());
  const std::vector<uint8_t> strf = ChunkBytes(path, tree[0].Find("hdrl/strl/strf"));
  ASSERT_EQ(strf.size(), 40u);
  EXPECT_EQ(ReadU32(strf, 4), 100u);
  EXPECT_EQ(ReadU32(strf, 8), 100u);
  EXPECT_EQ(ReadU16(strf, 14), 24);
  EXPECT_EQ(ReadU32(strf, 20), 30000u);
}

// Frames whose size or depth differ from the first are refused one by one,
// write nothing (a larger one would overrun the frame buffer: the sanitizer
// build checks), and the movie goes on with the frames that follow.
TEST(AviFromBitmaps, DifferingFramesAreRefusedAndTheMovieGoesOn) {
  TempDir dir;
  const std::string path = dir.File("movie.avi");
  const Bitmap first = testing::NaturalFrame(101, 61, 24, 1);
  const Bitmap wider = testing::NaturalFrame(104, 61, 24, 2);
  const Bitmap taller = testing::NaturalFrame(101, 90, 24, 3);
  const Bitmap deeper = testing::NaturalFrame(101, 61, 32, 4);
  const Bitmap second = testing::NaturalFrame(101, 61, 24, 5);
  const Bitmap third = testing::NaturalFrame(101, 61, 24, 6);
  {
    auto writer = TAviFromBitmaps::CreateAviFile(path, kDib, 25, 1);
    ASSERT_EQ(writer->AppendNewFrame(&first), S_OK);
    for (const Bitmap* differing : {&wider, &taller, &deeper}) {
      vfw::SetLastErrorDetail("an older failure");  // must not come with this refusal
      EXPECT_EQ(writer->AppendNewFrame(differing), E_FAIL);
      EXPECT_EQ(writer->GetLastErrorMessage(), kDiffersText);
      EXPECT_EQ(writer->GetLastErrorDetail(), "");
    }
    EXPECT_EQ(writer->AppendNewFrame(nullptr), E_FAIL);
    ASSERT_EQ(writer->AppendNewFrame(&second), S_OK);
    const std::vector<uint8_t> widerRows = testing::PackedRows(wider);
    EXPECT_EQ(writer->AppendNewFrame(104, 61, widerRows.data(), 24), E_FAIL);
    EXPECT_EQ(writer->GetLastErrorMessage(), kDiffersText);
    const std::vector<uint8_t> thirdRows = testing::PackedRows(third);
    ASSERT_EQ(writer->AppendNewFrame(101, 61, thirdRows.data(), 24), S_OK);
    EXPECT_EQ(writer->GetLastErrorMessage(), kDiffersText) << "never set back";
  }
  EXPECT_EQ(FrameChunkSizes(path).size(), 3u) << "a refused frame wrote nothing";
  if (!testing::MediaToolsAvailable()) return;
  const testing::DecodedVideo video = DecodeBgra(path);
  ASSERT_EQ(video.error, "");
  ASSERT_EQ(video.frames.size(), 3u);
  EXPECT_TRUE(testing::SamePixels(first, video.frames[0]));
  EXPECT_TRUE(testing::SamePixels(second, video.frames[1]));
  EXPECT_TRUE(testing::SamePixels(third, video.frames[2]));
}

}  // namespace
}  // namespace tlvr
