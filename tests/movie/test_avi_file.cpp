// The AVIFile layer and its muxer, checked with ffprobe/ffmpeg and by reading
// the file's bytes back.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "movie/repair/avi_reader.h"
#include "movie/vfw/codec_xvid.h"
#include "movie/vfw/error_detail.h"
#include "movie/vfw/riff_muxer.h"
#include "movie/vfw/vfw.h"
#include "platform/os/shared_library.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include "support/file_size_limit.h"
#endif

namespace tlvr::vfw {
namespace {

using testing::DecodeBgra;
using testing::ProbeVideo;
using testing::ReadFileBytes;
using testing::ReadRiffTree;
using testing::ReadU16;
using testing::ReadU32;
using testing::RiffNode;
using testing::TempDir;
using Frame = std::vector<uint8_t>;

constexpr DWORD kDib = MKFOURCC('D', 'I', 'B', ' ');

struct MovieParams {
  int width = 16;
  int height = 8;
  DWORD rate = 25;
  DWORD scale = 1;
  DWORD codec = kDib;
};

std::u16string Utf16(const std::string& ascii) {
  return {ascii.begin(), ascii.end()};
}

// 32-bit bottom-up frame `index`: every frame differs from the others in
// every pixel, and the fourth byte varies too.
Frame MakeFrame(const MovieParams& params, int index) {
  Frame frame(static_cast<size_t>(params.width) * params.height * 4);
  for (int y = 0; y < params.height; ++y) {
    for (int x = 0; x < params.width; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * params.width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + index * 31);
      p[1] = static_cast<uint8_t>(y * 13 + index * 17);
      p[2] = static_cast<uint8_t>((x + y) * 3 + index * 59);
      p[3] = static_cast<uint8_t>(x ^ y ^ index);
    }
  }
  return frame;
}

// The frame as ffmpeg hands it back: rows top-down.
Frame TopDown(const Frame& bottomUp, int width, int height) {
  Frame out(bottomUp.size());
  const size_t stride = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::memcpy(&out[y * stride], &bottomUp[(height - 1 - y) * stride], stride);
  }
  return out;
}

// Opens a movie through the AVIFile operations the way the movie writer
// does, and releases it (completing the file) when destroyed.
class TestMovie {
 public:
  // `opened`, when given, is run on the file before its stream is made.
  TestMovie(const std::string& path, const MovieParams& params,
            const std::function<HRESULT(PAVIFILE)>& opened = nullptr)
      : params_(params) {
    AVIFileInit();
    const std::u16string name = Utf16(path);
    result_ = AVIFileOpenW(&file_, name.c_str(), OF_WRITE | OF_CREATE, nullptr);
    if (FAILED(result_)) return;
    if (opened && FAILED(result_ = opened(file_))) return;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = params.codec;
    info.dwScale = params.scale;
    info.dwRate = params.rate;
    info.dwQuality = 0xFFFFFFFFu;
    info.dwSuggestedBufferSize = FrameBytes();
    info.rcFrame = {0, 0, params.width, params.height};
    std::strcpy(info.szName, "Video Stream");
    result_ = AVIFileCreateStreamA(file_, &stream_, &info);
    if (FAILED(result_)) return;
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = params.codec;
    options.dwKeyFrameEvery = 1;
    options.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    result_ = AVIMakeCompressedStream(&compressed_, stream_, &options, nullptr);
    if (FAILED(result_)) return;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = params.width;
    format.bmiHeader.biHeight = params.height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    format.bmiHeader.biSizeImage = FrameBytes();
    result_ = AVIStreamSetFormat(compressed_, 0, &format.bmiHeader, sizeof(BITMAPINFOHEADER));
  }
  ~TestMovie() { Close(); }

  PAVIFILE File() const { return file_; }

  // The first failure of the steps above; S_OK when the movie is open.
  HRESULT OpenResult() const { return result_; }
  HRESULT Write(const Frame& frame) {
    const HRESULT hr = AVIStreamWrite(compressed_, written_, 1, frame.data(),
                                      static_cast<LONG>(frame.size()), 0, nullptr, nullptr);
    if (SUCCEEDED(hr)) ++written_;
    return hr;
  }
  // Releases as the writer does: the compressing stream, the stream, the file.
  void Close() {
    if (compressed_) AVIStreamRelease(compressed_);
    if (stream_) AVIStreamRelease(stream_);
    if (file_) AVIFileRelease(file_);
    compressed_ = nullptr;
    stream_ = nullptr;
    file_ = nullptr;
  }
  DWORD FrameBytes() const { return static_cast<DWORD>(params_.width * params_.height * 4); }

 private:
  MovieParams params_;
  HRESULT result_ = E_FAIL;
  PAVIFILE file_ = nullptr;
  PAVISTREAM stream_ = nullptr;
  PAVISTREAM compressed_ = nullptr;
  LONG written_ = 0;
};

// Writes `count` frames, frame n being distinct frame n % `distinct`.
void WriteMovie(const std::string& path, const MovieParams& params, int count, int distinct) {
  std::vector<Frame> frames;
  for (int i = 0; i < distinct; ++i) frames.push_back(MakeFrame(params, i));
  TestMovie movie(path, params);
  ASSERT_EQ(movie.OpenResult(), S_OK);
  for (int i = 0; i < count; ++i) ASSERT_EQ(movie.Write(frames[i % distinct]), S_OK) << i;
}

// Decodes the movie at `path` with ffmpeg and expects its first `count`
// frames, and no others, to be MakeFrame's 0 to count - 1.
void ExpectDecodesToMadeFrames(const std::string& path, const MovieParams& params, int count) {
  const testing::DecodedVideo video = DecodeBgra(path);
  ASSERT_EQ(video.error, "");
  ASSERT_EQ(video.frames.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(video.frames[i] == TopDown(MakeFrame(params, i), params.width, params.height))
        << "frame " << i;
  }
}

std::vector<uint8_t> ChunkBytes(const std::string& path, const RiffNode* node) {
  return node == nullptr ? std::vector<uint8_t>{} : ReadFileBytes(path, node->offset, node->size);
}

TEST(AviFile, UncompressedMovieReadsBackExactly) {
  TempDir dir;
  const std::string path = dir.File("movie.avi");
  const MovieParams params{.width = 554, .height = 376};
  ASSERT_NO_FATAL_FAILURE(WriteMovie(path, params, 3, 3));

  if (testing::MediaToolsAvailable()) {
    std::string error;
    auto probe = ProbeVideo(path, false, &error);
    ASSERT_FALSE(probe.empty()) << error;
    EXPECT_EQ(probe["codec_name"], "rawvideo");
    EXPECT_EQ(probe["width"], "554");
    EXPECT_EQ(probe["height"], "376");
    EXPECT_EQ(probe["r_frame_rate"], "25/1");
    EXPECT_EQ(probe["nb_frames"], "3");

    ExpectDecodesToMadeFrames(path, params, 3);
  }

  // The header values as the caller gave them.
  const std::vector<RiffNode> tree = ReadRiffTree(path);
  ASSERT_FALSE(tree.empty());
  const RiffNode& riff = tree[0];
  EXPECT_EQ(riff.listType, "AVI ");
  const std::vector<uint8_t> strh = ChunkBytes(path, riff.Find("hdrl/strl/strh"));
  ASSERT_EQ(strh.size(), 56u);
  EXPECT_EQ(ReadU32(strh, 0), streamtypeVIDEO);
  EXPECT_EQ(ReadU32(strh, 4), kDib);
  EXPECT_EQ(ReadU32(strh, 20), 1u);           // dwScale
  EXPECT_EQ(ReadU32(strh, 24), 25u);          // dwRate
  EXPECT_EQ(ReadU32(strh, 32), 3u);           // dwLength
  EXPECT_EQ(ReadU32(strh, 36), 833216u);      // dwSuggestedBufferSize
  EXPECT_EQ(ReadU32(strh, 40), 0xFFFFFFFFu);  // dwQuality
  EXPECT_EQ(ReadU16(strh, 48), 0);            // rcFrame
  EXPECT_EQ(ReadU16(strh, 50), 0);
  EXPECT_EQ(ReadU16(strh, 52), 554);
  EXPECT_EQ(ReadU16(strh, 54), 376);
  const std::vector<uint8_t> strf = ChunkBytes(path, riff.Find("hdrl/strl/strf"));
  ASSERT_EQ(strf.size(), 40u);
  EXPECT_EQ(ReadU32(strf, 20), 833216u);  // biSizeImage
  const std::vector<uint8_t> strn = ChunkBytes(path, riff.Find("hdrl/strl/strn"));
  EXPECT_EQ(std::string(strn.begin(), strn.end()), std::string("Video Stream", 13));
  const std::vector<uint8_t> avih = ChunkBytes(path, riff.Find("hdrl/avih"));
  ASSERT_EQ(avih.size(), 56u);
  EXPECT_EQ(ReadU32(avih, 0), 40000u);  // dwMicroSecPerFrame
  EXPECT_EQ(ReadU32(avih, 16), 3u);     // dwTotalFrames
  EXPECT_EQ(ReadU32(avih, 32), 554u);
  EXPECT_EQ(ReadU32(avih, 36), 376u);
  const std::vector<uint8_t> idx1 = ChunkBytes(path, riff.Find("idx1"));
  ASSERT_EQ(idx1.size(), 3u * 16);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadU32(idx1, i * 16), MKFOURCC('0', '0', 'd', 'b'));
    EXPECT_EQ(ReadU32(idx1, i * 16 + 4), AVIIF_KEYFRAME);
    EXPECT_EQ(ReadU32(idx1, i * 16 + 12), 833216u);
  }
}

TEST(AviFile, CodecIsFoundByFourccInEitherCase) {
  struct Case {
    DWORD fourcc;
    bool found;
  };
  for (const Case& c : {Case{kDib, true}, Case{MKFOURCC('d', 'i', 'b', ' '), true},
                        Case{MKFOURCC('a', 'b', 'c', 'd'), false}, Case{0, false}}) {
    TempDir dir;
    TestMovie movie(dir.File("movie.avi"), MovieParams{.codec = c.fourcc});
    if (c.found) {
      EXPECT_EQ(movie.OpenResult(), S_OK) << std::hex << c.fourcc;
    } else {
      EXPECT_TRUE(FAILED(movie.OpenResult())) << std::hex << c.fourcc;
    }
  }
}

TEST(AviFile, FileThatCannotBeCreatedFails) {
  TempDir dir;
  AVIFileInit();
  PAVIFILE file = reinterpret_cast<PAVIFILE>(&dir);  // must be cleared
  const std::u16string name = Utf16(dir.File("missing/movie.avi"));
  EXPECT_TRUE(FAILED(AVIFileOpenW(&file, name.c_str(), OF_WRITE | OF_CREATE, nullptr)));
  EXPECT_EQ(file, nullptr);
}

TEST(AviFile, MovieWithoutFramesIsStillValid) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  TempDir dir;
  const std::string path = dir.File("empty.avi");
  ASSERT_NO_FATAL_FAILURE(WriteMovie(path, MovieParams{}, 0, 1));
  std::string error;
  auto probe = ProbeVideo(path, false, &error);
  ASSERT_FALSE(probe.empty()) << error;
  EXPECT_EQ(probe["codec_name"], "rawvideo");
  EXPECT_EQ(probe["width"], "16");
  const testing::DecodedVideo video = DecodeBgra(path);
  EXPECT_EQ(video.error, "");
  EXPECT_TRUE(video.frames.empty());
}

// Data of the file's own (AVIFileWriteData) goes beside the stream, each
// chunk padded to an even size: players pass it by and read every frame,
// our reader finds it as it was given. Once the header is written, there is
// no room for more.
TEST(AviFile, DataOfTheFilesOwnIsPassedByPlayersAndReadBack) {
  TempDir dir;
  const std::string path = dir.File("data.avi");
  const MovieParams params{.width = 16, .height = 8};
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string odd = "odd";
  {
    TestMovie movie(path, params, [&](PAVIFILE file) {
      const HRESULT hr = AVIFileWriteData(file, MKFOURCC('m', 'v', 'i', 'd'), id.data(),
                                          static_cast<LONG>(id.size()));
      return FAILED(hr) ? hr
                        : AVIFileWriteData(file, MKFOURCC('o', 'd', 'd', ' '), odd.data(),
                                           static_cast<LONG>(odd.size()));
    });
    ASSERT_EQ(movie.OpenResult(), S_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(movie.Write(MakeFrame(params, i)), S_OK);
    EXPECT_EQ(AVIFileWriteData(movie.File(), MKFOURCC('l', 'a', 't', 'e'), "x", 1),
              AVIERR_UNSUPPORTED);
  }
  std::string error;
  const std::optional<AviMovie> read = ReadAviMovie(path, &error);
  ASSERT_TRUE(read) << error;
  ASSERT_EQ(read->data.size(), 2u);
  EXPECT_EQ(read->data[0].id, MKFOURCC('m', 'v', 'i', 'd'));
  EXPECT_EQ(std::string(read->data[0].data.begin(), read->data[0].data.end()), id);
  EXPECT_EQ(read->data[1].id, MKFOURCC('o', 'd', 'd', ' '));
  EXPECT_EQ(std::string(read->data[1].data.begin(), read->data[1].data.end()), odd);
  EXPECT_EQ(read->frames.size(), 3u);
  if (!testing::MediaToolsAvailable()) return;
  auto probe = ProbeVideo(path, true, &error);
  ASSERT_FALSE(probe.empty()) << error;
  EXPECT_EQ(probe["nb_frames"], "3");
  EXPECT_EQ(probe["nb_read_packets"], "3");
  ExpectDecodesToMadeFrames(path, params, 3);
}

// Compressed frames: the codec's format in strf, '00dc' chunks of any size
// (odd ones padded), every frame a key frame in the index.
TEST(AviFile, CompressedMovieStoresTheCodecsFormatAndChunks) {
  if (OpenXvidCodec() == nullptr) GTEST_SKIP() << XvidLibraryName() << " is not installed";
  TempDir dir;
  const std::string path = dir.File("xvid.avi");
  constexpr int kFrames = 10;
  ASSERT_NO_FATAL_FAILURE(WriteMovie(
      path, MovieParams{.width = 554, .height = 376, .codec = MKFOURCC('x', 'v', 'i', 'd')},
      kFrames, kFrames));

  if (testing::MediaToolsAvailable()) {
    std::string error;
    auto probe = ProbeVideo(path, true, &error);
    ASSERT_FALSE(probe.empty()) << error;
    EXPECT_EQ(probe["codec_name"], "mpeg4");
    EXPECT_EQ(probe["nb_frames"], std::to_string(kFrames));
    EXPECT_EQ(probe["nb_read_packets"], std::to_string(kFrames));
    const testing::ToolResult packets = testing::RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "packet=flags", "-of", "csv=p=0", path});
    std::string keyFrames;
    for (int i = 0; i < kFrames; ++i) keyFrames += "K_\n";
    EXPECT_EQ(packets.out, keyFrames);
    EXPECT_EQ(DecodeBgra(path).frames.size(), static_cast<size_t>(kFrames));
  }

  const std::vector<RiffNode> tree = ReadRiffTree(path);
  ASSERT_FALSE(tree.empty());
  const std::vector<uint8_t> strf = ChunkBytes(path, tree[0].Find("hdrl/strl/strf"));
  ASSERT_GE(strf.size(), 40u);
  EXPECT_EQ(ReadU32(strf, 16), MKFOURCC('X', 'V', 'I', 'D'));  // biCompression
  const RiffNode* movi = tree[0].Find("movi");
  ASSERT_NE(movi, nullptr);
  ASSERT_EQ(movi->children.size(), kFrames + 1u);
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(movi->children[i].id, "00dc") << i;
  EXPECT_EQ(movi->children[kFrames].id, "ix00");
  const std::vector<uint8_t> idx1 = ChunkBytes(path, tree[0].Find("idx1"));
  ASSERT_EQ(idx1.size(), kFrames * 16u);
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(ReadU32(idx1, i * 16), MKFOURCC('0', '0', 'd', 'c'));
    EXPECT_EQ(ReadU32(idx1, i * 16 + 4), AVIIF_KEYFRAME);
    EXPECT_EQ(ReadU32(idx1, i * 16 + 12), movi->children[i].size);
  }
}

uint64_t Fnv1a64(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3u;
  return hash;
}

// A fixed input gives a fixed file, so that any change of the layout shows
// here first. When a change is meant, check the new file with ffprobe and
// the tests above, then update the figures.
TEST(AviFile, FixedInputGivesStoredReference) {
  TempDir dir;
  const std::string path = dir.File("reference.avi");
  // A longer file already there is replaced, not overwritten in part.
  std::ofstream(path) << std::string(100000, 'x');
  ASSERT_NO_FATAL_FAILURE(WriteMovie(path, MovieParams{.width = 16, .height = 8}, 3, 3));
  const std::vector<uint8_t> bytes = ReadFileBytes(path, 0, 1 << 20);
  EXPECT_EQ(bytes.size(), 67754u);
  EXPECT_EQ(Fnv1a64(bytes), 4453885514674559698u);
}

// Write failures are caused with /dev/full and a file size limit in a child
// process (fork, RLIMIT_FSIZE), which only POSIX systems have.
#ifndef _WIN32

// The thread's detail is `expected`; when not, says what it was on stderr
// (the child's stderr is the test's).
bool DetailIs(const std::string& expected) {
  if (LastErrorDetail() == expected) return true;
  std::fprintf(stderr, "detail \"%s\", expected \"%s\"\n", LastErrorDetail().c_str(),
               expected.c_str());
  return false;
}

// Writes frames in a child process whose files may not grow past
// `fileLimit` bytes, until a write fails. The child's exit code is the number
// of frames written, or 255 when no write failed, or one failed with anything
// but AVIERR_FILEWRITE and the size limit's detail, or completing the file
// around the frames before it failed.
int FramesWrittenUnderFileSizeLimit(const std::string& path, const MovieParams& params,
                                    rlim_t fileLimit) {
  return testing::RunUnderFileSizeLimit(fileLimit, [&] {
    TestMovie movie(path, params);
    if (movie.OpenResult() != S_OK) return 255;
    int written = 0;
    HRESULT hr = S_OK;
    while (written < 200 && (hr = movie.Write(MakeFrame(params, written))) == S_OK) ++written;
    if (hr != AVIERR_FILEWRITE || !DetailIs("cannot write " + path + ": File too large")) {
      return 255;
    }
    ClearLastErrorDetail();
    movie.Close();  // completes the file: the index fits where the cut frame was
    return DetailIs("") ? written : 255;
  });
}

TEST(AviFile, WriteFailuresAreReportedAndWholeFramesKept) {
  // Nothing can be written: the header already fails, and says why.
  ClearLastErrorDetail();
  TestMovie full("/dev/full", MovieParams{});
  EXPECT_EQ(full.OpenResult(), AVIERR_FILEWRITE);
  EXPECT_EQ(LastErrorDetail(), "cannot write /dev/full: No space left on device");
  ClearLastErrorDetail();
  full.Close();
  EXPECT_NE(LastErrorDetail(), "") << "a file without a header cannot be completed";

  // The file size limit cuts a frame in two: that write fails, and the file
  // is completed around the frames before it.
  TempDir dir;
  const std::string path = dir.File("limited.avi");
  const MovieParams params{.width = 64, .height = 32};
  const int written = FramesWrittenUnderFileSizeLimit(path, params, 120000);
  ASSERT_GT(written, 0);
  ASSERT_LT(written, 200);
  std::string error;
  auto probe = ProbeVideo(path, true, &error);
  ASSERT_FALSE(probe.empty()) << error;
  EXPECT_EQ(probe["nb_frames"], std::to_string(written));
  EXPECT_EQ(probe["nb_read_packets"], std::to_string(written));
  const testing::DecodedVideo video = DecodeBgra(path, written - 1);
  ASSERT_EQ(video.frames.size(), 1u) << video.error;
  EXPECT_TRUE(video.frames[0] ==
              TopDown(MakeFrame(params, written - 1), params.width, params.height));
}

// The index goes to the file last, when the movie is completed: with room
// for every frame but not for the index, only the last release fails, and
// it leaves the cause as the thread's detail (a release returns no error).
// The file is cut back to its frames, which readers still find.
TEST(AviFile, FailureToCompleteTheFileIsLeftByTheLastRelease) {
  const MovieParams params{.width = 64, .height = 32};
  constexpr int kFrames = 5;
  TempDir dir;
  // The same movie without a limit: its frames end where its ix00 begins.
  const std::string reference = dir.File("reference.avi");
  ASSERT_NO_FATAL_FAILURE(WriteMovie(reference, params, kFrames, kFrames));
  const std::vector<RiffNode> tree = ReadRiffTree(reference);
  ASSERT_FALSE(tree.empty());
  const RiffNode* ix00 = tree[0].Find("movi/ix00");
  ASSERT_NE(ix00, nullptr);
  const uint64_t framesEnd = ix00->offset - 8;

  struct Case {
    const char* name;
    rlim_t fileLimit;
    bool completes;
  };
  for (const Case& c : {Case{"room for everything", RLIM_INFINITY, true},
                        Case{"room for the frames and 16 bytes", framesEnd + 16, false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.completes ? "complete.avi" : "cut.avi");
    const int result = testing::RunUnderFileSizeLimit(c.fileLimit, [&] {
      TestMovie movie(path, params);
      if (movie.OpenResult() != S_OK) return 1;
      for (int i = 0; i < kFrames; ++i) {
        if (movie.Write(MakeFrame(params, i)) != S_OK) return 2;
      }
      ClearLastErrorDetail();
      movie.Close();
      return DetailIs(c.completes ? "" : "cannot write " + path + ": File too large") ? 0 : 3;
    });
    ASSERT_EQ(result, 0) << "1: not opened, 2: a frame failed, 3: wrong detail";
    EXPECT_EQ(std::filesystem::file_size(path) == framesEnd, !c.completes);

    std::string error;
    auto probe = ProbeVideo(path, true, &error);
    ASSERT_FALSE(probe.empty()) << error;
    EXPECT_EQ(probe["nb_read_packets"], std::to_string(kFrames));
    const testing::DecodedVideo video = DecodeBgra(path, kFrames - 1);
    ASSERT_EQ(video.frames.size(), 1u) << video.error;
    EXPECT_TRUE(video.frames[0] ==
                TopDown(MakeFrame(params, kFrames - 1), params.width, params.height));
  }
}

#endif  // _WIN32

// Follows each entry of the header's super index to its ix00 chunk and each
// of its entries to a frame chunk; returns the frames counted per RIFF.
std::vector<uint32_t> FramesPerStandardIndex(const std::string& path, const RiffNode& riff,
                                             uint32_t frameBytes) {
  std::vector<uint32_t> counts;
  const std::vector<uint8_t> indx = ChunkBytes(path, riff.Find("hdrl/strl/indx"));
  if (indx.size() < 24) return counts;
  for (uint32_t i = 0; i < ReadU32(indx, 4); ++i) {
    const size_t at = 24 + size_t{i} * 16;
    const uint64_t ixAt = ReadU32(indx, at) | uint64_t{ReadU32(indx, at + 4)} << 32;
    const std::vector<uint8_t> ix = ReadFileBytes(path, ixAt, ReadU32(indx, at + 8));
    const uint32_t entries = ReadU32(ix, 12);
    EXPECT_EQ(std::string(ix.begin(), ix.begin() + 4), "ix00");
    EXPECT_EQ(entries, ReadU32(indx, at + 12));  // dwDuration
    const uint64_t base = ReadU32(ix, 20) | uint64_t{ReadU32(ix, 24)} << 32;
    for (uint32_t e = 0; e < entries; ++e) {
      const uint64_t frameAt = base + ReadU32(ix, 32 + e * 8);
      EXPECT_EQ(ReadU32(ix, 36 + e * 8), frameBytes);  // size, key frame (bit 31 clear)
      const std::vector<uint8_t> chunkHeader = ReadFileBytes(path, frameAt - 8, 8);
      EXPECT_EQ(ReadU32(chunkHeader, 0), MKFOURCC('0', '0', 'd', 'b'));
      EXPECT_EQ(ReadU32(chunkHeader, 4), frameBytes);
    }
    counts.push_back(entries);
  }
  return counts;
}

// Full HD, uncompressed: 1 GiB holds 129 frames, so 140 frames take a
// second RIFF.
TEST(AviFile, MovieOverOneGibContinuesAsOpenDml) {
  TempDir dir;
  const std::string path = dir.File("large.avi");
  const MovieParams params{.width = 1920, .height = 1080};
  const uint32_t frameBytes = 1920 * 1080 * 4;
  constexpr int kFrames = 140;
  constexpr int kDistinct = 4;
  ASSERT_NO_FATAL_FAILURE(WriteMovie(path, params, kFrames, kDistinct));
  EXPECT_GT(std::filesystem::file_size(path), uint64_t{1} << 30);

  if (testing::MediaToolsAvailable()) {
    std::string error;
    auto probe = ProbeVideo(path, true, &error);
    ASSERT_FALSE(probe.empty()) << error;
    EXPECT_EQ(probe["nb_frames"], std::to_string(kFrames));
    EXPECT_EQ(probe["nb_read_packets"], std::to_string(kFrames));
    testing::DecodedVideo tail = DecodeBgra(path, kFrames - 2);
    ASSERT_EQ(tail.frames.size(), 2u) << tail.error;
    EXPECT_TRUE(tail.frames[1] ==
                TopDown(MakeFrame(params, (kFrames - 1) % kDistinct), 1920, 1080));
  }

  const std::vector<RiffNode> tree = ReadRiffTree(path);
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].listType, "AVI ");
  EXPECT_EQ(tree[1].listType, "AVIX");
  EXPECT_LE(tree[0].size + 8u, uint64_t{1} << 30);
  const std::vector<uint32_t> perRiff = FramesPerStandardIndex(path, tree[0], frameBytes);
  ASSERT_EQ(perRiff.size(), 2u);
  EXPECT_EQ(perRiff[0] + perRiff[1], uint32_t{kFrames});
  const std::vector<uint8_t> avih = ChunkBytes(path, tree[0].Find("hdrl/avih"));
  EXPECT_EQ(ReadU32(avih, 16), perRiff[0]);  // dwTotalFrames: the first RIFF's
  EXPECT_EQ(ChunkBytes(path, tree[0].Find("idx1")).size(), perRiff[0] * 16u);
  const std::vector<uint8_t> dmlh = ChunkBytes(path, tree[0].Find("hdrl/odml/dmlh"));
  EXPECT_EQ(ReadU32(dmlh, 0), uint32_t{kFrames});

  // Cut in the middle of the second RIFF's fifth frame: the four whole ones
  // before it are the last to decode.
  if (!testing::MediaToolsAvailable()) return;
  const int wholeFrames = static_cast<int>(perRiff[0]) + 4;
  const uint64_t cut = tree[1].offset + 12 + 4 * (8 + uint64_t{frameBytes}) + frameBytes / 2;
  std::filesystem::resize_file(path, cut);
  std::string error;
  ASSERT_FALSE(ProbeVideo(path, false, &error).empty()) << error;
  const testing::DecodedVideo tail = DecodeBgra(path, wholeFrames - 2);
  ASSERT_EQ(tail.frames.size(), 2u) << tail.error;
  EXPECT_TRUE(tail.frames[1] ==
              TopDown(MakeFrame(params, (wholeFrames - 1) % kDistinct), 1920, 1080));
}

// Writes `frames` frames with RIFFs of at most `riffLimit` bytes and drops
// the muxer without its trailer, leaving what a killed process leaves.
void WriteWithoutTrailer(const std::string& path, const MovieParams& params, int frames,
                         uint64_t riffLimit) {
  std::unique_ptr<RiffMuxer> muxer;
  ASSERT_EQ(RiffMuxer::Create(path, muxer, riffLimit), S_OK);
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = kDib;
  info.dwScale = 1;
  info.dwRate = 25;
  info.rcFrame = {0, 0, params.width, params.height};
  muxer->SetStreamHeader(info);
  BITMAPINFOHEADER format{};
  format.biSize = sizeof(format);
  format.biWidth = params.width;
  format.biHeight = params.height;
  format.biPlanes = 1;
  format.biBitCount = 32;
  format.biSizeImage = static_cast<DWORD>(params.width * params.height * 4);
  ASSERT_EQ(muxer->WriteHeader({reinterpret_cast<const uint8_t*>(&format), sizeof(format)},
                               MKFOURCC('0', '0', 'd', 'b')),
            S_OK);
  for (int i = 0; i < frames; ++i) ASSERT_EQ(muxer->WriteFrame(MakeFrame(params, i), true), S_OK);
}

// With RIFFs of 128 KiB (the first, after the header's 64 KiB, holds 7
// frames of 8 KiB; the next 15), 30 frames fill several completed RIFFs
// and an open last one; 3 frames leave the first RIFF open. Half a frame at the
// end must not reach the decoder as a packet.
TEST(RiffMuxer, CutOffFileDecodesToItsLastWholeFrame) {
  const MovieParams params{.width = 64, .height = 32};
  const uint64_t frameBytes = 64 * 32 * 4;
  struct Case {
    int frames;
    bool halfFrameCut;
  };
  for (const Case& c : {Case{30, false}, Case{30, true}, Case{3, true}}) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames, cut " << c.halfFrameCut);
    TempDir dir;
    const std::string path = dir.File("killed.avi");
    ASSERT_NO_FATAL_FAILURE(WriteWithoutTrailer(path, params, c.frames, 128 * 1024));
    if (c.frames > 7) {
      EXPECT_GT(ReadRiffTree(path).size(), 2u);
    }
    if (!testing::MediaToolsAvailable()) continue;
    if (c.halfFrameCut) {
      std::filesystem::resize_file(path, std::filesystem::file_size(path) - frameBytes / 2);
    }
    const int whole = c.frames - (c.halfFrameCut ? 1 : 0);

    std::string error;
    auto probe = ProbeVideo(path, true, &error);
    ASSERT_FALSE(probe.empty()) << error;
    EXPECT_EQ(probe["nb_read_packets"], std::to_string(whole));
    const testing::DecodedVideo video = DecodeBgra(path);
    ASSERT_EQ(video.frames.size(), static_cast<size_t>(whole)) << video.error;
    for (int i = 0; i < whole; ++i) {
      EXPECT_TRUE(video.frames[i] == TopDown(MakeFrame(params, i), params.width, params.height))
          << i;
    }
  }
}

}  // namespace
}  // namespace tlvr::vfw
