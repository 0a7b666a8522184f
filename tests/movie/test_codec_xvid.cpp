// The Xvid codec on its own: its stored format, key frames, the picture
// quality ffmpeg decodes, both row layouts, every frame size, the frame rate
// set after the frames were encoded, the reasons it gives for failing, and
// running without libxvidcore. Also the rewriting of MPEG-4 stream headers
// that odd sizes and the late frame rate rely on.

#include "movie/vfw/codec_xvid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "movie/frame_patterns.h"
#include "movie/vfw/error_detail.h"
#include "movie/vfw/mpeg4_vol.h"
#include "movie/vfw/mpeg4_vop_time.h"
#include "movie/writer/avi_from_bitmaps.h"
#include "platform/os/files.h"
#include "platform/os/shared_library.h"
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
    if (!codec_) GTEST_SKIP() << XvidLibraryName() << " is not installed";
  }
  std::unique_ptr<VideoCodec> codec_;
};

// The stored format has the frame's own size, odd sides included (the
// encoder itself codes odd sides one pixel longer).
TEST_F(XvidCodecTest, StoresAnXvidFormatOfTheFrameSize) {
  struct Case {
    int width, height;
    uint16_t depth;
  };
  for (const Case& c : {Case{554, 376, 32}, Case{555, 377, 24}, Case{1, 1, 32}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<uint8_t> stored;
    ASSERT_TRUE(
        codec_->Begin(InputFormat(Bitmap(c.width, c.height, c.depth)), kDefaultQuality, stored))
        << LastErrorDetail();
    ASSERT_EQ(stored.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER format;
    std::memcpy(&format, stored.data(), sizeof format);
    EXPECT_EQ(format.biSize, 40u);
    EXPECT_EQ(format.biWidth, c.width);
    EXPECT_EQ(format.biHeight, c.height);
    EXPECT_EQ(format.biPlanes, 1);
    EXPECT_EQ(format.biBitCount, 24);
    EXPECT_EQ(format.biCompression, MKFOURCC('X', 'V', 'I', 'D'));
    EXPECT_EQ(format.biSizeImage, static_cast<DWORD>(c.width * c.height * 3));
  }
}

// Input the codec cannot take is refused, and the detail says what it was.
TEST_F(XvidCodecTest, RefusesInputItCannotTake) {
  struct Case {
    const char* name;
    BITMAPINFOHEADER input;
    const char* detail;
  };
  const BITMAPINFOHEADER good = InputFormat(Bitmap(64, 48, 32));
  auto with = [&](auto change) {
    BITMAPINFOHEADER input = good;
    change(input);
    return input;
  };
  const Case cases[] = {
      {"8 bits", with([](auto& in) { in.biBitCount = 8; }),
       "Xvid takes frames of 24 or 32 bits per pixel, not 8"},
      {"16 bits", with([](auto& in) { in.biBitCount = 16; }),
       "Xvid takes frames of 24 or 32 bits per pixel, not 16"},
      {"compressed", with([](auto& in) { in.biCompression = MKFOURCC('X', 'V', 'I', 'D'); }),
       "Xvid takes uncompressed RGB frames, not compression 'XVID'"},
      {"top-down rows", with([](auto& in) { in.biHeight = -48; }),
       "Xvid takes bottom-up frames of a positive width and height, not 64 x -48"},
      {"no width", with([](auto& in) { in.biWidth = 0; }),
       "Xvid takes bottom-up frames of a positive width and height, not 0 x 48"},
      {"wider than a stream header can say", with([](auto& in) { in.biWidth = 8192; }),
       "Xvid takes frames of up to 8191 pixels a side, not 8192 x 48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLastErrorDetail();
    std::vector<uint8_t> stored;
    EXPECT_FALSE(codec_->Begin(c.input, kDefaultQuality, stored));
    EXPECT_EQ(LastErrorDetail(), c.detail);
  }
}

// The default quality keeps screen text clean, and every frame is a key
// frame that decodes on its own.
TEST_F(XvidCodecTest, DefaultQualityKeepsScreenTextClean) {
  SKIP_WITHOUT_MEDIA_TOOLS();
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
  if (testing::MediaToolsAvailable()) {
    EXPECT_GE(PsnrBgr(frame, DecodeStream(fromPacked)), 25.0);  // wrong rows: about 10 dB
  }

  std::span<const uint8_t> encoded;
  bool key = false;
  EXPECT_FALSE(codec_->Encode({packed.data(), packed.size() - 1}, encoded, key))
      << "a frame too short for either layout";
  EXPECT_EQ(LastErrorDetail(),
            "Xvid frame of 21419 bytes is too short for 102 x 70 pixels of 24 bits");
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

// Gray noise: gray, so that 4:2:0 chroma loses nothing even in the tiniest
// picture (colour content decodes at 15-20 dB at 2 x 2 whatever the size
// handling), and noise, so that a picture one pixel off decodes under 10 dB.
Bitmap GrayNoiseFrame(int width, int height, uint16_t depth, uint32_t seed) {
  Bitmap frame(width, height, depth);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t level = static_cast<uint8_t>(random() & 0xFF);
      testing::PutPixel(frame, x, y, level, level, level);
    }
  }
  return frame;
}

// A movie of any frame size, odd sides and tiny pictures included, is read
// by ffprobe and decoded by ffmpeg at exactly that size, close to the source.
TEST_F(XvidCodecTest, MoviesOfEverySizeDecodeAtThatSize) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  struct Case {
    int width, height;
    uint16_t depth;
    bool packed;  // raw buffers of packed rows rather than bitmaps
  };
  const Case cases[] = {
      {1, 1, 32, false},  {2, 3, 24, false},    {7, 5, 32, false},    {65, 48, 24, false},
      {64, 49, 32, true}, {555, 377, 24, true}, {8191, 3, 24, false}, {1921, 1081, 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                 std::to_string(c.depth) + " bits" + (c.packed ? ", packed rows" : ""));
    testing::TempDir dir;
    const std::string path = dir.File("movie.avi");
    std::vector<Bitmap> frames;
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      frames.push_back(GrayNoiseFrame(c.width, c.height, c.depth, seed));
    }
    {
      auto writer = TAviFromBitmaps::CreateAviFile(path, MKFOURCC('x', 'v', 'i', 'd'), 25, 1);
      for (const Bitmap& frame : frames) {
        const std::vector<uint8_t> packed = testing::PackedRows(frame);
        const HRESULT result =
            c.packed ? writer->AppendNewFrame(c.width, c.height, packed.data(), c.depth)
                     : writer->AppendNewFrame(&frame);
        ASSERT_EQ(result, S_OK) << writer->GetLastErrorMessage() << ": " << LastErrorDetail();
      }
    }
    std::string error;
    auto probe = testing::ProbeVideo(path, false, &error);
    ASSERT_FALSE(probe.empty()) << error;
    EXPECT_EQ(probe["codec_name"], "mpeg4");
    EXPECT_EQ(probe["width"], std::to_string(c.width));
    EXPECT_EQ(probe["height"], std::to_string(c.height));

    const testing::DecodedVideo video = DecodeBgra(path);
    ASSERT_EQ(video.error, "");
    EXPECT_EQ(video.width, c.width);
    EXPECT_EQ(video.height, c.height);
    ASSERT_EQ(video.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(video.frames[i].size(), static_cast<size_t>(c.width) * c.height * 4);
      // About 40 dB here at every size, odd or even; a picture a row or a
      // column off decodes under 10 dB.
      EXPECT_GE(PsnrBgr(frames[i], video.frames[i]), 30.0) << "frame " << i;
    }
  }
}

// PSNR over the B, G and R of the picture's last column and last row.
double EdgePsnrBgr(const Bitmap& frame, const std::vector<uint8_t>& decodedBgra) {
  const int bytesPerPixel = frame.BitsPerPixel() / 8;
  double squares = 0;
  int values = 0;
  for (int y = 0; y < frame.Height(); ++y) {
    for (int x = 0; x < frame.Width(); ++x) {
      if (x != frame.Width() - 1 && y != frame.Height() - 1) continue;
      const uint8_t* source = frame.RowFromTop(y) + x * bytesPerPixel;
      const uint8_t* decoded =
          decodedBgra.data() + (static_cast<size_t>(y) * frame.Width() + x) * 4;
      for (int c = 0; c < 3; ++c, ++values) {
        const double d = static_cast<double>(source[c]) - decoded[c];
        squares += d * d;
      }
    }
  }
  if (squares == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * values / squares);
}

// The column or row that makes a side even repeats the picture's edge, so
// the encoder meets no hard edge there: the picture's last column and row
// decode as well as the rest: 38-39 dB here, where padding with black
// leaves them at 20-25 dB.
TEST_F(XvidCodecTest, OddSidesKeepTheirEdgeClean) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  struct Case {
    int width, height;
    uint16_t depth;
  };
  for (const Case& c : {Case{65, 48, 24}, Case{64, 49, 32}, Case{555, 377, 32}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    testing::TempDir dir;
    const std::string path = dir.File("movie.avi");
    const Bitmap frame = testing::NaturalFrame(c.width, c.height, c.depth, 3);
    {
      auto writer = TAviFromBitmaps::CreateAviFile(path, MKFOURCC('x', 'v', 'i', 'd'), 25, 1);
      ASSERT_EQ(writer->AppendNewFrame(&frame), S_OK)
          << writer->GetLastErrorMessage() << ": " << LastErrorDetail();
    }
    const testing::DecodedVideo video = DecodeBgra(path);
    ASSERT_EQ(video.error, "");
    ASSERT_EQ(video.frames.size(), 1u);
    ASSERT_EQ(video.frames[0].size(), static_cast<size_t>(c.width) * c.height * 4);
    EXPECT_GE(EdgePsnrBgr(frame, video.frames[0]), 30.0);
  }
}

constexpr VolTimeBase kPlaceholder{32769, 1081};  // what the codec's encoder is made with

// How many bits differ between `a` and `b` (of one length) outside `fields`.
int ChangedBitsOutside(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                       const std::vector<VolTimeFields>& fields) {
  int changed = 0;
  for (size_t bit = 0; bit < a.size() * 8; ++bit) {
    const int shift = 7 - static_cast<int>(bit % 8);
    if (((a[bit / 8] ^ b[bit / 8]) >> shift & 1) == 0) continue;
    bool inField = false;
    for (const VolTimeFields& f : fields) {
      inField = inField || (bit >= f.resolutionBit && bit < f.resolutionBit + 16) ||
                (bit >= f.incrementBit && bit < f.incrementBit + f.incrementBits);
    }
    if (!inField) ++changed;
  }
  return changed;
}

// Every frame carries stream headers that state the placeholder rate in
// 16-bit fields. RewriteRate, given only the frame's first RateHeadBytes()
// bytes, sets them to the movie's rate and changes no other bit; it refuses
// a head cut short and a rate of 0, writing nothing.
TEST_F(XvidCodecTest, RewritesTheRateInEachFramesHead) {
  std::vector<uint8_t> stored;
  ASSERT_TRUE(codec_->Begin(InputFormat(Bitmap(65, 49, 32)), kDefaultQuality, stored));
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("frame " + std::to_string(seed));
    const Bitmap frame = GrayNoiseFrame(65, 49, 32, seed);
    const std::vector<uint8_t> original = EncodeOne(*codec_, {frame.Bits(), frame.ImageBytes()});
    ASSERT_FALSE(original.empty());
    const std::optional<std::vector<VolTimeFields>> before = FindVolTimeFields(original);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->size(), 1u);
    EXPECT_EQ(before->front().timeBase, kPlaceholder);
    EXPECT_EQ(before->front().incrementBits, 16);

    const size_t head = codec_->RateHeadBytes(original);
    ASSERT_GT(head, 0u);
    ASSERT_LT(head, original.size());
    std::vector<uint8_t> rewritten = original;
    const std::span<uint8_t> headBytes = std::span(rewritten).first(head);
    EXPECT_FALSE(codec_->RewriteRate(headBytes.first(head - 1), 4000, 133));
    EXPECT_FALSE(codec_->RewriteRate(headBytes, 0, 133));
    EXPECT_EQ(rewritten, original) << "a refused rewrite wrote";
    ASSERT_TRUE(codec_->RewriteRate(headBytes, 4000, 133));

    const std::optional<std::vector<VolTimeFields>> after = FindVolTimeFields(rewritten);
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(after->front().timeBase, (VolTimeBase{36000, 1197}));  // 4000 / 133 exactly
    EXPECT_EQ(ChangedBitsOutside(original, rewritten, *before), 0);
  }
}

// ffprobe's figure for a frame rate, "num/den".
double ProbedRate(const std::string& rate) {
  const size_t slash = rate.find('/');
  if (slash == std::string::npos) return 0;
  return std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Frames whose heads were rewritten for 4000 / 133 frames a second, put
// together as a bare MPEG-4 stream (no container to give a rate), have
// ffprobe read that rate from the stream (within 0.1%), where the frames as
// encoded give the placeholder, 0.8% off; and they all still decode, at the
// odd size written into the same headers.
TEST_F(XvidCodecTest, RewrittenFramesStateTheMoviesRate) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  constexpr uint32_t kFrames = 60;
  std::vector<uint8_t> stored;
  ASSERT_TRUE(codec_->Begin(InputFormat(Bitmap(65, 49, 24)), kDefaultQuality, stored));
  std::vector<uint8_t> asEncoded, rewritten;
  for (uint32_t seed = 1; seed <= kFrames; ++seed) {
    const Bitmap frame = GrayNoiseFrame(65, 49, 24, seed);
    std::vector<uint8_t> encoded = EncodeOne(*codec_, {frame.Bits(), frame.ImageBytes()});
    ASSERT_FALSE(encoded.empty()) << "frame " << seed;
    asEncoded.insert(asEncoded.end(), encoded.begin(), encoded.end());
    ASSERT_TRUE(
        codec_->RewriteRate(std::span(encoded).first(codec_->RateHeadBytes(encoded)), 4000, 133));
    rewritten.insert(rewritten.end(), encoded.begin(), encoded.end());
  }
  testing::TempDir dir;
  WriteBytes(dir.File("as-encoded.m4v"), asEncoded);
  WriteBytes(dir.File("rewritten.m4v"), rewritten);

  std::string error;
  auto probe = testing::ProbeVideo(dir.File("as-encoded.m4v"), false, &error);
  ASSERT_FALSE(probe.empty()) << error;
  EXPECT_EQ(probe["r_frame_rate"], "32769/1081");
  probe = testing::ProbeVideo(dir.File("rewritten.m4v"), false, &error);
  ASSERT_FALSE(probe.empty()) << error;
  EXPECT_NEAR(ProbedRate(probe["r_frame_rate"]) / (4000.0 / 133.0), 1.0, 0.001)
      << probe["r_frame_rate"];

  const testing::DecodedVideo video = DecodeBgra(dir.File("rewritten.m4v"));
  ASSERT_EQ(video.error, "");
  EXPECT_EQ(video.width, 65);
  EXPECT_EQ(video.height, 49);
  EXPECT_EQ(video.frames.size(), kFrames);
}

// Frames encoded by several encoders, each counting only its own, form the
// stream one encoder makes of them all, byte for byte, once each is placed
// at its number: the time each picture states (which passes a second
// boundary now and then, changing the header's length by a bit) is that of
// its place. Placing a frame where it stands already changes nothing.
TEST_F(XvidCodecTest, FramesOfSeveralEncodersPlacedInOrderAreOneEncodersStream) {
  constexpr uint32_t kFrames = 75;  // past two second boundaries at the placeholder rate
  const Bitmap format(65, 49, 32);  // odd sides: the size is rewritten in each frame too
  std::vector<uint8_t> stored;
  ASSERT_TRUE(codec_->Begin(InputFormat(format), kDefaultQuality, stored));
  std::vector<std::vector<uint8_t>> one;
  for (uint32_t i = 0; i < kFrames; ++i) {
    const Bitmap frame = GrayNoiseFrame(65, 49, 32, i + 1);
    one.push_back(EncodeOne(*codec_, {frame.Bits(), frame.ImageBytes()}));
    ASSERT_FALSE(one.back().empty());
  }

  std::vector<std::unique_ptr<VideoCodec>> several;
  for (int i = 0; i < 3; ++i) {
    several.push_back(OpenXvidCodec());
    ASSERT_TRUE(several.back()->Begin(InputFormat(format), kDefaultQuality, stored));
  }
  std::mt19937 pick(11);
  int boundaries = 0;
  for (uint32_t i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Bitmap frame = GrayNoiseFrame(65, 49, 32, i + 1);
    VideoCodec& encoder = *several[pick() % several.size()];
    std::vector<uint8_t> placed = EncodeOne(encoder, {frame.Bits(), frame.ImageBytes()});
    ASSERT_TRUE(codec_->PlaceInStream(placed, i));
    EXPECT_EQ(placed, one[i]);
    std::vector<uint8_t> again = one[i];
    ASSERT_TRUE(codec_->PlaceInStream(again, i));
    EXPECT_EQ(again, one[i]);
    boundaries += static_cast<int>(FindVopTime(one[i])->seconds);
  }
  EXPECT_EQ(boundaries, 2);
}

// A frame whose time cannot be read, or that does not end in stuffing where
// the data must move, is left exactly as it was.
TEST_F(XvidCodecTest, LeavesAFrameItCannotPlaceAsItWas) {
  std::vector<uint8_t> stored;
  ASSERT_TRUE(codec_->Begin(InputFormat(Bitmap(64, 48, 32)), kDefaultQuality, stored));
  const Bitmap frame = GrayNoiseFrame(64, 48, 32, 3);
  const std::vector<uint8_t> good = EncodeOne(*codec_, {frame.Bits(), frame.ImageBytes()});
  ASSERT_FALSE(good.empty());
  const VopTime pastABoundary{1, 5};
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
  };
  std::vector<uint8_t> noStuffing = good;
  noStuffing.back() = 0xFF;
  const Case cases[] = {
      {"cut inside its headers", {good.begin(), good.begin() + 20}},
      {"no stuffing at its end", noStuffing},
      {"not a stream at all", std::vector<uint8_t>(64, 0x55)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> placed = c.frame;
    EXPECT_FALSE(SetVopTime(placed, pastABoundary));
    EXPECT_EQ(placed, c.frame);
  }
}

// What the loader says of a library file that is not there.
// On Windows, ERROR_MOD_NOT_FOUND (126), given as a number: windows.h would
// hide the AVIFile layer's names behind its macros.
#ifdef _WIN32
const std::string kNoLibraryFile = SystemErrorText(126);
#else
const std::string kNoLibraryFile = "No such file or directory";
#endif

// Without the library there is no codec, and the detail names the library
// and gives the loader's reason.
TEST(XvidLibraryTest, MissingLibraryMeansNoCodec) {
  testing::TempDir dir;  // a library name that cannot exist
  const std::string library = dir.File(XvidLibraryName());
  SetXvidLibraryNameForTesting(library.c_str());
  for (DWORD fourcc : {DWORD{0}, MKFOURCC('x', 'v', 'i', 'd')}) {
    SCOPED_TRACE(fourcc == 0 ? "OpenXvidCodec" : "OpenVideoCodec");
    ClearLastErrorDetail();
    EXPECT_EQ(fourcc == 0 ? OpenXvidCodec() : OpenVideoCodec(fourcc), nullptr);
    const std::string detail = LastErrorDetail();
    const std::string expectedStart = "cannot load " + library + ": ";
    EXPECT_EQ(detail.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(detail.find(kNoLibraryFile, expectedStart.size()), std::string::npos) << detail;
    EXPECT_EQ(detail.find(library, expectedStart.size()), std::string::npos)
        << "the name said twice: " << detail;
  }
  SetXvidLibraryNameForTesting(nullptr);
  // The system's library again, where it is installed.
  if (OpenXvidCodec() != nullptr) {
    EXPECT_NE(OpenVideoCodec(MKFOURCC('X', 'V', 'I', 'D')), nullptr);
  }
}

// Writes bits most significant first, as MPEG-4 headers are laid out.
class BitWriter {
 public:
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bit_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - bit_));
      bit_ = (bit_ + 1) % 8;
    }
  }
  // Stuffing to the next byte (a 0 then 1s, a whole byte when aligned), then
  // a start code.
  void StartCode(uint8_t code) {
    if (!bytes_.empty()) {
      Put(0, 1);
      while (bit_ != 0) Put(1, 1);
    }
    for (uint8_t byte : {0x00, 0x00, 0x01}) Put(byte, 8);
    Put(code, 8);
  }
  std::vector<uint8_t> Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int bit_ = 0;  // next bit in the last byte, 0 when a new byte is due
};

// The fields of one video object layer header that decide where its size is.
struct Vol {
  uint8_t startCode = 0x20;
  bool layerIdentifier = false;  // with verid and priority
  uint32_t aspectRatio = 1;      // 15: extended, with a pixel aspect ratio
  bool controlParameters = false;
  bool vbvParameters = false;
  uint32_t shape = 0;  // rectangular
  uint32_t timeResolution = 25;
  int fixedIncrementBits = 0;  // 0: no fixed_vop_rate
  uint32_t fixedIncrement = 0xFFFF;
  bool zeroMarker = false;  // after the time resolution, where 1 is due
  int width = 64, height = 48;
};

void PutVol(BitWriter& bits, const Vol& vol) {
  bits.StartCode(vol.startCode);
  bits.Put(1, 1);     // random_accessible_vol
  bits.Put(0x11, 8);  // video_object_type_indication: advanced simple
  bits.Put(vol.layerIdentifier, 1);
  if (vol.layerIdentifier) bits.Put(0x5, 4), bits.Put(0x7, 3);  // verid, priority
  bits.Put(vol.aspectRatio, 4);
  if (vol.aspectRatio == 15) bits.Put(0xFF, 8), bits.Put(0x81, 8);
  bits.Put(vol.controlParameters, 1);
  if (vol.controlParameters) {
    bits.Put(1, 2);  // chroma_format 4:2:0
    bits.Put(1, 1);  // low_delay
    bits.Put(vol.vbvParameters, 1);
    if (vol.vbvParameters) {
      // Halves of the bit rate, buffer size and occupancy, all ones, so a
      // walk that is a bit off meets no zero marker.
      for (int count : {15, 15, 15}) bits.Put(0x7FFF, count), bits.Put(1, 1);
      bits.Put(0x7, 3), bits.Put(0x7FF, 11), bits.Put(1, 1);
      bits.Put(0x7FFF, 15), bits.Put(1, 1);
    }
  }
  bits.Put(vol.shape, 2);
  bits.Put(1, 1);
  bits.Put(vol.timeResolution, 16);
  bits.Put(vol.zeroMarker ? 0 : 1, 1);
  bits.Put(vol.fixedIncrementBits > 0, 1);
  if (vol.fixedIncrementBits > 0) bits.Put(vol.fixedIncrement, vol.fixedIncrementBits);
  bits.Put(1, 1);
  bits.Put(static_cast<uint32_t>(vol.width), 13);
  bits.Put(1, 1);
  bits.Put(static_cast<uint32_t>(vol.height), 13);
  bits.Put(1, 1);
  bits.Put(0x2B, 7);  // interlaced .. quant_type and on: kept as they are
}

// A frame's headers as an encoder writes them, then its picture data.
std::vector<uint8_t> Stream(const std::vector<Vol>& vols) {
  BitWriter bits;
  bits.StartCode(0xB0);  // visual_object_sequence
  bits.Put(0xF4, 8);
  bits.StartCode(0xB5);  // visual_object
  bits.Put(0x09, 8);
  bits.StartCode(0x00);  // video_object
  for (const Vol& vol : vols) PutVol(bits, vol);
  bits.StartCode(0xB2);  // user data
  bits.Put(0x58766944, 32);
  bits.StartCode(0xB6);  // the picture
  bits.Put(0x10605182, 32);
  return bits.Bytes();
}

// The size fields are found after every combination of optional fields
// before them, and writing them changes no other bit: the result is the
// stream written with the new size from the start.
TEST(Mpeg4Vol, RewritesThePictureSizeAfterAnyOptionalFields) {
  struct Case {
    const char* name;
    Vol vol;
  };
  auto with = [](auto change) {
    Vol vol;
    change(vol);
    return vol;
  };
  const Case cases[] = {
      {"no optional fields", Vol{}},
      {"layer identifier", with([](Vol& v) { v.layerIdentifier = true; })},
      {"extended pixel aspect ratio", with([](Vol& v) { v.aspectRatio = 15; })},
      {"control parameters", with([](Vol& v) { v.controlParameters = true; })},
      {"control and vbv parameters", with([](Vol& v) {
         v.controlParameters = true;
         v.vbvParameters = true;
       })},
      {"fixed rate, resolution 1: 1 bit", with([](Vol& v) {
         v.timeResolution = 1;
         v.fixedIncrementBits = 1;
       })},
      {"fixed rate, resolution 2: 1 bit", with([](Vol& v) {
         v.timeResolution = 2;
         v.fixedIncrementBits = 1;
       })},
      {"fixed rate, resolution 16: 4 bits", with([](Vol& v) {
         v.timeResolution = 16;
         v.fixedIncrementBits = 4;
       })},
      {"fixed rate, resolution 17: 5 bits", with([](Vol& v) {
         v.timeResolution = 17;
         v.fixedIncrementBits = 5;
       })},
      {"fixed rate, resolution 65535: 16 bits", with([](Vol& v) {
         v.timeResolution = 65535;
         v.fixedIncrementBits = 16;
       })},
      {"everything, start code 0x2F", with([](Vol& v) {
         v.startCode = 0x2F;
         v.layerIdentifier = true;
         v.aspectRatio = 15;
         v.controlParameters = true;
         v.vbvParameters = true;
         v.timeResolution = 30000;
         v.fixedIncrementBits = 15;
       })},
  };
  struct Size {
    int fromWidth, fromHeight, toWidth, toHeight;
  };
  for (const Case& c : cases) {
    for (const Size& size : {Size{66, 50, 65, 49}, Size{2, 2, 1, 1}, Size{0, 0, 8191, 8191}}) {
      SCOPED_TRACE(std::string(c.name) + ", to " + std::to_string(size.toWidth) + " x " +
                   std::to_string(size.toHeight));
      Vol from = c.vol, to = c.vol;
      from.width = size.fromWidth, from.height = size.fromHeight;
      to.width = size.toWidth, to.height = size.toHeight;
      std::vector<uint8_t> stream = Stream({from});
      EXPECT_EQ(SetVolPictureSize(stream, size.toWidth, size.toHeight), 1);
      EXPECT_EQ(stream, Stream({to}));
    }
  }
}

// Every header before the picture is rewritten; a stream without one is
// left alone.
TEST(Mpeg4Vol, RewritesEveryHeaderBeforeThePicture) {
  Vol first, second;
  second.startCode = 0x21;
  second.layerIdentifier = true;
  std::vector<uint8_t> stream = Stream({first, second});
  EXPECT_EQ(SetVolPictureSize(stream, 1921, 1081), 2);
  first.width = second.width = 1921;
  first.height = second.height = 1081;
  EXPECT_EQ(stream, Stream({first, second}));

  std::vector<uint8_t> noHeader = Stream({});
  const std::vector<uint8_t> before = noHeader;
  EXPECT_EQ(SetVolPictureSize(noHeader, 65, 49), 0);
  EXPECT_EQ(noHeader, before);
}

// Headers that cannot be read, and sizes the fields cannot hold, are
// refused rather than written at a guessed place.
TEST(Mpeg4Vol, RefusesWhatItCannotRewrite) {
  struct Case {
    const char* name;
    Vol vol;
    int width, height;
    size_t cutBytes;  // taken off the end of the VOL header
  };
  auto with = [](auto change) {
    Vol vol;
    change(vol);
    return vol;
  };
  const Case cases[] = {
      {"binary shape", with([](Vol& v) { v.shape = 1; }), 65, 49, 0},
      {"binary only shape", with([](Vol& v) { v.shape = 2; }), 65, 49, 0},
      {"grayscale shape", with([](Vol& v) { v.shape = 3; }), 65, 49, 0},
      {"zero time resolution", with([](Vol& v) { v.timeResolution = 0; }), 65, 49, 0},
      {"zero marker bit", with([](Vol& v) { v.zeroMarker = true; }), 65, 49, 0},
      {"cut in the height", Vol{}, 65, 49, 2},
      {"width 0", Vol{}, 0, 49, 0},
      {"height 8192", Vol{}, 65, 8192, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter bits;
    PutVol(bits, c.vol);
    std::vector<uint8_t> stream = bits.Bytes();
    stream.resize(stream.size() - c.cutBytes);
    EXPECT_EQ(SetVolPictureSize(stream, c.width, c.height), -1);
  }
}

// A header with the codec's placeholder time base in 16-bit fields.
Vol PlaceholderVol() {
  Vol vol;
  vol.timeResolution = kPlaceholder.resolution;
  vol.fixedIncrementBits = 16;
  vol.fixedIncrement = kPlaceholder.increment;
  return vol;
}

// The time base is found in every header before the picture, after any
// optional fields, and written there from the stream's first bytes alone,
// changing no other bit: the result is the stream written with the new time
// base from the start.
TEST(Mpeg4Vol, RewritesTheTimeBaseOfEveryHeader) {
  struct Case {
    const char* name;
    std::vector<Vol> vols;
  };
  auto with = [](auto change) {
    Vol vol = PlaceholderVol();
    change(vol);
    return vol;
  };
  const Vol plain = PlaceholderVol();
  const Case cases[] = {
      {"no optional fields", {plain}},
      {"layer identifier", {with([](Vol& v) { v.layerIdentifier = true; })}},
      {"extended pixel aspect ratio", {with([](Vol& v) { v.aspectRatio = 15; })}},
      {"control and vbv parameters", {with([](Vol& v) {
         v.controlParameters = true;
         v.vbvParameters = true;
       })}},
      {"a time base rewritten before", {with([](Vol& v) {
         v.timeResolution = 65535;
         v.fixedIncrement = 65534;
       })}},
      {"two headers", {plain, with([](Vol& v) {
                         v.startCode = 0x2F;
                         v.layerIdentifier = true;
                         v.aspectRatio = 15;
                       })}},
  };
  const VolTimeBase to{60000, 2002};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = Stream(c.vols);
    const std::optional<std::vector<VolTimeFields>> fields = FindVolTimeFields(stream);
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), c.vols.size());
    for (size_t i = 0; i < c.vols.size(); ++i) {
      EXPECT_EQ(fields->at(i).timeBase,
                (VolTimeBase{c.vols[i].timeResolution, c.vols[i].fixedIncrement}));
    }
    const size_t head = VolTimeHeadBytes(*fields);
    ASSERT_LT(head, stream.size());
    EXPECT_EQ(SetVolTimeBase(std::span(stream).first(head), to), static_cast<int>(c.vols.size()));
    std::vector<Vol> expected = c.vols;
    for (Vol& vol : expected) vol.timeResolution = to.resolution, vol.fixedIncrement = to.increment;
    EXPECT_EQ(stream, Stream(expected));
  }
  std::vector<uint8_t> noHeader = Stream({});
  EXPECT_EQ(FindVolTimeFields(noHeader).value().size(), 0u);
  EXPECT_EQ(SetVolTimeBase(noHeader, to), 0);
}

// A time base the fields cannot hold at their widths, or headers that
// cannot be read, are refused, and nothing is written, not even into a
// header that could take it.
TEST(Mpeg4Vol, RefusesTimeBasesTheFieldsCannotHold) {
  struct Case {
    const char* name;
    std::vector<Vol> vols;
    VolTimeBase to;
    bool cutInIncrement = false;  // the stream ends one byte before the increment does
  };
  auto with = [](auto change) {
    Vol vol = PlaceholderVol();
    change(vol);
    return vol;
  };
  const Vol plain = PlaceholderVol();
  const Vol noFixedRate = with([](Vol& v) { v.fixedIncrementBits = 0; });
  const VolTimeBase good{36000, 1197};
  const Case cases[] = {
      {"no fixed rate", {noFixedRate}, good},
      {"a second header with no fixed rate", {plain, noFixedRate}, good},
      {"15-bit increments in the stream",
       {with([](Vol& v) {
         v.timeResolution = 30000;
         v.fixedIncrementBits = 15;
       })},
       good},
      {"15-bit increments in the time base", {plain}, {30000, 1001}},
      {"increment 0", {plain}, {36000, 0}},
      {"increment as long as a second", {plain}, {40000, 40000}},
      {"resolution 65536", {plain}, {65536, 2000}},
      {"zero marker bit", {with([](Vol& v) { v.zeroMarker = true; })}, good},
      {"cut in the increment", {plain}, good, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = Stream(c.vols);
    if (c.cutInIncrement) stream.resize(VolTimeHeadBytes(FindVolTimeFields(stream).value()) - 1);
    const std::vector<uint8_t> before = stream;
    EXPECT_EQ(SetVolTimeBase(stream, c.to), -1);
    EXPECT_EQ(stream, before);
  }
}

// The time base chosen for a rate keeps the fields' widths and a resolution
// not below the one written, and states the lowest rate not below the one
// asked for: the rate itself when the fields hold it, else the nearest above
// (as a search of every pair finds); the lowest or highest the fields hold
// for rates out of their reach.
TEST(Mpeg4Vol, ChoosesTheNearestRateNotBelow) {
  struct Case {
    const char* name;
    uint32_t rate, scale;
    uint32_t floor, top;  // the resolutions allowed
    uint32_t num, den;    // the rate expected, num / den
  };
  const Case cases[] = {
      {"30 frames a second", 30000, 1000, 32769, 65535, 30, 1},
      {"a measured 30.08", 4000, 133, 32769, 65535, 4000, 133},
      {"NTSC's 29.97", 30000, 1001, 32769, 65535, 30000, 1001},
      {"60", 60, 1, 32769, 65535, 60, 1},
      {"15", 15, 1, 32769, 65535, 15, 1},
      {"30.0003, held by no pair", 1000000, 33333, 32769, 65535, 65521, 2184},
      {"32768: the resolution stays above the floor", 32768, 1, 32769, 65535, 32769, 1},
      {"1: just above, as increments stay below the resolution", 1, 1, 32769, 65535, 65535, 65534},
      {"one frame in 10 seconds: the lowest", 1, 10, 32769, 65535, 65535, 65534},
      {"65535: the highest", 65535, 1, 32769, 65535, 65535, 1},
      {"beyond the highest", 100000, 1, 32769, 65535, 65535, 1},
      {"scale 0", 25, 0, 32769, 65535, 65535, 1},
      {"5-bit increments: resolutions 25 to 32", 4000, 133, 25, 32, 31, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VolTimeBase chosen = ChooseVolTimeBase(c.rate, c.scale, c.floor);
    EXPECT_GE(chosen.resolution, c.floor);
    EXPECT_LE(chosen.resolution, c.top);
    EXPECT_GE(chosen.increment, 1u);
    EXPECT_LT(chosen.increment, chosen.resolution);
    EXPECT_EQ(uint64_t{chosen.resolution} * c.den, uint64_t{chosen.increment} * c.num)
        << chosen.resolution << " / " << chosen.increment;
  }
}

}  // namespace
}  // namespace tlvr::vfw
