// The AVIFile layer and its muxer, checked with ffprobe/ffmpeg and by reading
// the file's bytes back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "movie/vfw/riff_muxer.h"
#include "movie/vfw/vfw.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"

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

struct MovieSpec {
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
Frame MakeFrame(const MovieSpec& spec, int index) {
  Frame frame(static_cast<size_t>(spec.width) * spec.height * 4);
  for (int y = 0; y < spec.height; ++y) {
    for (int x = 0; x < spec.width; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * spec.width + x) * 4];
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
  TestMovie(const std::string& path, const MovieSpec& spec) : spec_(spec) {
    AVIFileInit();
    const std::u16string name = Utf16(path);
    result_ = AVIFileOpenW(&file_, name.c_str(), OF_WRITE | OF_CREATE, nullptr);
    if (FAILED(result_)) return;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = spec.codec;
    info.dwScale = spec.scale;
    info.dwRate = spec.rate;
    info.dwQuality = 0xFFFFFFFFu;
    info.dwSuggestedBufferSize = FrameBytes();
    info.rcFrame = {0, 0, spec.width, spec.height};
    std::strcpy(info.szName, "Video Stream");
    result_ = AVIFileCreateStreamA(file_, &stream_, &info);
    if (FAILED(result_)) return;
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = spec.codec;
    options.dwKeyFrameEvery = 1;
    options.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    result_ = AVIMakeCompressedStream(&compressed_, stream_, &options, nullptr);
    if (FAILED(result_)) return;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = spec.width;
    format.bmiHeader.biHeight = spec.height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    format.bmiHeader.biSizeImage = FrameBytes();
    result_ = AVIStreamSetFormat(compressed_, 0, &format.bmiHeader, sizeof(BITMAPINFOHEADER));
  }
  ~TestMovie() { Close(); }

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
  DWORD FrameBytes() const { return static_cast<DWORD>(spec_.width * spec_.height * 4); }

 private:
  MovieSpec spec_;
  HRESULT result_ = E_FAIL;
  PAVIFILE file_ = nullptr;
  PAVISTREAM stream_ = nullptr;
  PAVISTREAM compressed_ = nullptr;
  LONG written_ = 0;
};

// Writes `count` frames, frame n being distinct frame n % `distinct`.
void WriteMovie(const std::string& path, const MovieSpec& spec, int count, int distinct) {
  std::vector<Frame> frames;
  for (int i = 0; i < distinct; ++i) frames.push_back(MakeFrame(spec, i));
  TestMovie movie(path, spec);
  ASSERT_EQ(movie.OpenResult(), S_OK);
  for (int i = 0; i < count; ++i) ASSERT_EQ(movie.Write(frames[i % distinct]), S_OK) << i;
}

std::vector<uint8_t> ChunkBytes(const std::string& path, const RiffNode* node) {
  return node == nullptr ? std::vector<uint8_t>{} : ReadFileBytes(path, node->offset, node->size);
}

TEST(AviFile, UncompressedMovieReadsBackExactly) {
  TempDir dir;
  const std::string path = dir.File("movie.avi");
  const MovieSpec spec{.width = 554, .height = 376};
  WriteMovie(path, spec, 3, 3);

  std::string error;
  auto probe = ProbeVideo(path, false, &error);
  ASSERT_FALSE(probe.empty()) << error;
  EXPECT_EQ(probe["codec_name"], "rawvideo");
  EXPECT_EQ(probe["width"], "554");
  EXPECT_EQ(probe["height"], "376");
  EXPECT_EQ(probe["r_frame_rate"], "25/1");
  EXPECT_EQ(probe["nb_frames"], "3");

  const testing::DecodedVideo video = DecodeBgra(path);
  ASSERT_EQ(video.error, "");
  ASSERT_EQ(video.frames.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(video.frames[i] == TopDown(MakeFrame(spec, i), spec.width, spec.height))
        << "frame " << i;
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

}  // namespace
}  // namespace tlvr::vfw
