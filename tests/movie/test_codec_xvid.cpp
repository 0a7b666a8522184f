// The Xvid codec on its own: its stored format, key frames, the picture
// quality ffmpeg decodes, both row layouts, and running without libxvidcore.

#include "movie/vfw/codec_xvid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "movie/frame_patterns.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"

namespace tlvr::vfw {
namespace {

using testing::DecodeBgra;
using testing::PsnrBgr;

constexpr DWORD kDefaultQuality = 0xFFFFFFFFu;

BITMAPINFOHEADER InputFormat(const Bitmap& frame) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = frame.Width();
  header.biHeight = frame.Height();
  header.biPlanes = 1;
  header.biBitCount = frame.BitsPerPixel();
  header.biCompression = BI_RGB;
  return header;
}

// Encodes `frame` and returns the bitstream; empty on failure.
std::vector<uint8_t> EncodeOne(VideoCodec& codec, std::span<const uint8_t> frame) {
  std::span<const uint8_t> encoded;
  bool key = false;
  if (!codec.Encode(frame, encoded, key) || !key) return {};
  return {encoded.begin(), encoded.end()};
}

// Decodes an MPEG-4 elementary stream with ffmpeg; the first picture.
std::vector<uint8_t> DecodeStream(const std::vector<uint8_t>& stream) {
  testing::TempDir dir;
  const std::string path = dir.File("frame.m4v");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  testing::DecodedVideo video = DecodeBgra(path);
  EXPECT_EQ(video.error, "");
  return video.frames.empty() ? std::vector<uint8_t>{} : video.frames.front();
}

class XvidCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec_ = OpenXvidCodec();
    if (!codec_) GTEST_SKIP() << "libxvidcore.so.4 is not installed";
  }
  std::unique_ptr<VideoCodec> codec_;
};

TEST_F(XvidCodecTest, StoresAnXvidFormatOfTheFrameSize) {
  const Bitmap frame(554, 376, 32);
  std::vector<uint8_t> stored;
  ASSERT_TRUE(codec_->Begin(InputFormat(frame), kDefaultQuality, stored));
  ASSERT_EQ(stored.size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER format;
  std::memcpy(&format, stored.data(), sizeof format);
  EXPECT_EQ(format.biSize, 40u);
  EXPECT_EQ(format.biWidth, 554);
  EXPECT_EQ(format.biHeight, 376);
  EXPECT_EQ(format.biPlanes, 1);
  EXPECT_EQ(format.biBitCount, 24);
  EXPECT_EQ(format.biCompression, MKFOURCC('X', 'V', 'I', 'D'));
  EXPECT_EQ(format.biSizeImage, 554u * 376u * 3u);
}

TEST_F(XvidCodecTest, RefusesInputItCannotTake) {
  std::vector<uint8_t> stored;
  BITMAPINFOHEADER input = InputFormat(Bitmap(64, 48, 32));
  for (WORD depth : {8, 16}) {
    input.biBitCount = depth;
    EXPECT_FALSE(codec_->Begin(input, kDefaultQuality, stored)) << depth << " bits";
  }
  input.biBitCount = 32;
  input.biCompression = MKFOURCC('X', 'V', 'I', 'D');
  EXPECT_FALSE(codec_->Begin(input, kDefaultQuality, stored));
  input.biCompression = BI_RGB;
  input.biHeight = -48;  // top-down rows
  EXPECT_FALSE(codec_->Begin(input, kDefaultQuality, stored));
}

// The default quality keeps screen text clean, and every frame is a key
// frame that decodes on its own.
TEST_F(XvidCodecTest, DefaultQualityKeepsScreenTextClean) {
  std::vector<uint8_t> stored;
  const Bitmap first = testing::ScreenTextFrame(554, 376, 32, 1);
  ASSERT_TRUE(codec_->Begin(InputFormat(first), kDefaultQuality, stored));
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const Bitmap frame = testing::ScreenTextFrame(554, 376, 32, seed);
    const std::vector<uint8_t> stream = EncodeOne(*codec_, {frame.Bits(), frame.ImageBytes()});
    ASSERT_FALSE(stream.empty()) << "frame " << seed << " failed or was not a key frame";
    const std::vector<uint8_t> decoded = DecodeStream(stream);
    ASSERT_EQ(decoded.size(), 554u * 376u * 4u);
    EXPECT_GE(PsnrBgr(frame, decoded), 45.0) << "frame " << seed;
  }
}

// Frames come with rows padded to 4 bytes (from a bitmap) or packed (raw
// buffers); both encode to the same picture. 102 x 3 bytes is not a multiple
// of 4, so the layouts differ.
TEST_F(XvidCodecTest, PaddedAndPackedRowsEncodeTheSamePicture) {
  const Bitmap frame = testing::NaturalFrame(102, 70, 24, 5);
  const std::vector<uint8_t> packed = testing::PackedRows(frame);
  ASSERT_NE(packed.size(), frame.ImageBytes());
  // Each from a fresh start, as the frame's time code is in its bitstream.
  std::vector<uint8_t> stored;
  ASSERT_TRUE(codec_->Begin(InputFormat(frame), kDefaultQuality, stored));
  const std::vector<uint8_t> fromPadded = EncodeOne(*codec_, {frame.Bits(), frame.ImageBytes()});
  ASSERT_TRUE(codec_->Begin(InputFormat(frame), kDefaultQuality, stored));
  const std::vector<uint8_t> fromPacked = EncodeOne(*codec_, packed);
  ASSERT_FALSE(fromPadded.empty());
  EXPECT_EQ(fromPadded, fromPacked);
  EXPECT_GE(PsnrBgr(frame, DecodeStream(fromPacked)), 25.0);  // wrong rows: about 10 dB

  std::span<const uint8_t> encoded;
  bool key = false;
  EXPECT_FALSE(codec_->Encode({packed.data(), packed.size() - 1}, encoded, key))
      << "a frame too short for either layout";
}

TEST_F(XvidCodecTest, LowerQualityGivesSmallerFrames) {
  const Bitmap frame = testing::NaturalFrame(160, 120, 32, 2);
  std::vector<size_t> sizes;
  for (DWORD quality : {10000u, 5000u, 0u}) {
    std::vector<uint8_t> stored;
    ASSERT_TRUE(codec_->Begin(InputFormat(frame), quality, stored));
    sizes.push_back(EncodeOne(*codec_, {frame.Bits(), frame.ImageBytes()}).size());
  }
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_LT(sizes[i], sizes[i - 1]) << i;
}

TEST(XvidLibraryTest, MissingLibraryMeansNoCodec) {
  testing::TempDir dir;  // a library name that cannot exist
  SetXvidLibraryNameForTesting((dir.Path() + "/libxvidcore.so.4").c_str());
  EXPECT_EQ(OpenXvidCodec(), nullptr);
  EXPECT_EQ(OpenVideoCodec(MKFOURCC('x', 'v', 'i', 'd')), nullptr);
  SetXvidLibraryNameForTesting(nullptr);
  if (OpenXvidCodec() == nullptr) GTEST_SKIP() << "libxvidcore.so.4 is not installed";
  EXPECT_NE(OpenVideoCodec(MKFOURCC('X', 'V', 'I', 'D')), nullptr);
}

}  // namespace
}  // namespace tlvr::vfw
