#include "platform/image/bmp_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "platform/os/files.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Bitmap RandomBitmap(int32_t width, int32_t height, uint16_t bits, uint32_t seed = 1) {
  Bitmap bitmap(width, height, bits);
  std::mt19937 random(seed);
  for (size_t i = 0; i < bitmap.ImageBytes(); ++i) {
    bitmap.Bits()[i] = static_cast<uint8_t>(random());
  }
  return bitmap;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
}

void PutLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  std::memcpy(bytes.data() + at, &value, 2);
}

bool SameBitmap(const Bitmap& a, const Bitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         a.BitsPerPixel() == b.BitsPerPixel() && a.ImageBytes() == b.ImageBytes() &&
         std::memcmp(a.Bits(), b.Bits(), a.ImageBytes()) == 0;
}

struct Shape {
  int32_t width;
  int32_t height;
  uint16_t bits;
};

class BmpRoundTrip : public ::testing::TestWithParam<Shape> {};

// Saving writes the standard headers and rows; loading (from disk and from
// memory) gives back the same size, depth and every byte of every row.
TEST_P(BmpRoundTrip, SavesStandardHeadersAndLoadsSamePixels) {
  const Shape shape = GetParam();
  TempDir dir;
  const Bitmap saved = RandomBitmap(shape.width, shape.height, shape.bits);
  const std::string path = dir.File("1.bmp");
  std::string error;
  ASSERT_TRUE(SaveBmp(saved, path, &error)) << error;

  const std::vector<uint8_t> file = ReadFile(path);
  ASSERT_EQ(file.size(), 54 + saved.ImageBytes());
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Le32(file, 2), file.size());              // bfSize
  EXPECT_EQ(Le32(file, 10), 54u);                     // bfOffBits
  EXPECT_EQ(Le32(file, 14), 40u);                     // biSize
  EXPECT_EQ(Le32(file, 18), uint32_t(shape.width));   // biWidth
  EXPECT_EQ(Le32(file, 22), uint32_t(shape.height));  // biHeight > 0: bottom-up
  EXPECT_EQ(file[28], shape.bits);                    // biBitCount
  EXPECT_EQ(Le32(file, 30), 0u);                      // BI_RGB
  EXPECT_EQ(0, std::memcmp(file.data() + 54, saved.Bits(), saved.ImageBytes()));

  Bitmap loaded(600, 400, 32);  // a bigger earlier picture: its memory is reused
  ASSERT_TRUE(LoadBmp(path, loaded, &error)) << error;
  EXPECT_TRUE(SameBitmap(saved, loaded));

  Bitmap decoded;
  ASSERT_TRUE(DecodeBmp(file, decoded, &error)) << error;
  EXPECT_TRUE(SameBitmap(saved, decoded));
  EXPECT_EQ(fs::directory_iterator(dir.Path())->path().filename(), "1.bmp");  // no temp left
}

INSTANTIATE_TEST_SUITE_P(Shapes, BmpRoundTrip,
                         ::testing::Values(Shape{1, 1, 24}, Shape{5, 3, 24}, Shape{7, 2, 24},
                                           Shape{554, 376, 24}, Shape{1, 1, 32}, Shape{13, 9, 32},
                                           Shape{554, 376, 32}));

TEST(BmpFile, SaveReplacesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.File("7.bmp");
  WriteFile(path, {'o', 'l', 'd'});
  const Bitmap bitmap = RandomBitmap(3, 3, 32);
  ASSERT_TRUE(SaveBmp(bitmap, path));
  Bitmap loaded;
  ASSERT_TRUE(LoadBmp(path, loaded));
  EXPECT_TRUE(SameBitmap(bitmap, loaded));
}

// Rows stored top row first (negative height) are accepted and turned over.
TEST(BmpFile, LoadsTopDownRows) {
  TempDir dir;
  const Bitmap bitmap = RandomBitmap(5, 4, 24);
  const std::string path = dir.File("f.bmp");
  ASSERT_TRUE(SaveBmp(bitmap, path));
  std::vector<uint8_t> file = ReadFile(path);
  PutLe32(file, 22, static_cast<uint32_t>(-4));
  const size_t stride = bitmap.StrideBytes();
  for (int32_t y = 0; y < 4; ++y) {
    std::memcpy(file.data() + 54 + stride * y, bitmap.RowFromTop(y), stride);
  }
  WriteFile(path, file);

  Bitmap decoded, loaded;
  std::string error;
  ASSERT_TRUE(DecodeBmp(file, decoded, &error)) << error;
  ASSERT_TRUE(LoadBmp(path, loaded, &error)) << error;
  EXPECT_TRUE(SameBitmap(bitmap, decoded));
  EXPECT_TRUE(SameBitmap(bitmap, loaded));
}

// A 32-bit file as other programs write it: with BI_BITFIELDS masks, after
// a 40-byte header or inside a 124-byte one.
std::vector<uint8_t> WithBitfields(const Bitmap& bitmap, uint32_t infoSize, uint32_t redMask) {
  std::vector<uint8_t> file(14 + infoSize + (infoSize == 40 ? 12 : 0));
  const uint32_t offset = static_cast<uint32_t>(file.size());
  file[0] = 'B';
  file[1] = 'M';
  PutLe32(file, 2, offset + static_cast<uint32_t>(bitmap.ImageBytes()));
  PutLe32(file, 10, offset);
  PutLe32(file, 14, infoSize);
  PutLe32(file, 18, static_cast<uint32_t>(bitmap.Width()));
  PutLe32(file, 22, static_cast<uint32_t>(bitmap.Height()));
  PutLe16(file, 26, 1);
  PutLe16(file, 28, 32);
  PutLe32(file, 30, 3);
  PutLe32(file, 54, redMask);
  PutLe32(file, 58, 0x0000FF00);
  PutLe32(file, 62, 0x000000FF);
  file.insert(file.end(), bitmap.Bits(), bitmap.Bits() + bitmap.ImageBytes());
  return file;
}

TEST(BmpFile, ReadsPlainBitfieldsAndLargerHeaders) {
  const Bitmap bitmap = RandomBitmap(6, 5, 32);
  for (const uint32_t infoSize : {40u, 108u, 124u}) {
    SCOPED_TRACE(infoSize);
    Bitmap decoded;
    std::string error;
    ASSERT_TRUE(DecodeBmp(WithBitfields(bitmap, infoSize, 0x00FF0000), decoded, &error)) << error;
    EXPECT_TRUE(SameBitmap(bitmap, decoded));
    // Masks that move the colours around are not read.
    EXPECT_FALSE(DecodeBmp(WithBitfields(bitmap, infoSize, 0xFF000000), decoded, &error));
    EXPECT_NE(error.find("compression 3"), std::string::npos) << error;
  }
}

// Runs `command` and returns what it printed on stdout.
std::vector<uint8_t> Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<uint8_t> out;
  if (!pipe) return out;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

// ffmpeg, which no one here wrote, decodes our files to the saved colours.
TEST(BmpFile, FfmpegReadsOurFiles) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  if (std::system("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  for (const Shape shape : {Shape{37, 21, 32}, Shape{5, 3, 24}}) {
    SCOPED_TRACE(shape.bits);
    const Bitmap bitmap = RandomBitmap(shape.width, shape.height, shape.bits, 9);
    const std::string path = dir.File(std::to_string(shape.bits) + ".bmp");
    ASSERT_TRUE(SaveBmp(bitmap, path));
    const std::vector<uint8_t> raw =
        Output("ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt bgra -");
    ASSERT_EQ(raw.size(), size_t(shape.width) * shape.height * 4);
    const size_t bytesPerPixel = shape.bits / 8;
    for (int32_t y = 0; y < shape.height; ++y) {
      for (int32_t x = 0; x < shape.width; ++x) {
        const uint8_t* ours = bitmap.RowFromTop(y) + x * bytesPerPixel;
        const uint8_t* theirs = raw.data() + (size_t(y) * shape.width + x) * 4;
        ASSERT_EQ(0, std::memcmp(ours, theirs, 3)) << "pixel " << x << "," << y;
      }
    }
  }
}

struct Malformed {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* message;  // part of the expected error text
};

// A valid 6 x 4, 24-bit file (stride 20), then damaged by each case.
std::vector<uint8_t> ValidFile() {
  TempDir dir;
  const std::string path = dir.File("v.bmp");
  EXPECT_TRUE(SaveBmp(RandomBitmap(6, 4, 24), path));
  return ReadFile(path);
}

const Malformed kMalformed[] = {
    {"empty", [](auto& f) { f.clear(); }, "truncated"},
    {"file header only", [](auto& f) { f.resize(14); }, "truncated"},
    {"wrong magic", [](auto& f) { f[1] = 'A'; }, "no 'BM' magic"},
    {"core header", [](auto& f) { PutLe32(f, 14, 12); }, "info header of 12 bytes"},
    {"v5 header past the end",
     [](auto& f) {
       PutLe32(f, 14, 124);
       f.resize(100);
     },
     "does not fit"},
    {"two planes", [](auto& f) { PutLe16(f, 26, 2); }, "2 planes"},
    {"8 bits", [](auto& f) { PutLe16(f, 28, 8); }, "8 bits per pixel"},
    {"16 bits", [](auto& f) { PutLe16(f, 28, 16); }, "16 bits per pixel"},
    {"run-length", [](auto& f) { PutLe32(f, 30, 1); }, "compression 1"},
    {"bitfields at 24 bits", [](auto& f) { PutLe32(f, 30, 3); }, "compression 3"},
    {"zero width", [](auto& f) { PutLe32(f, 18, 0); }, "empty picture"},
    {"negative width", [](auto& f) { PutLe32(f, 18, uint32_t(-6)); }, "empty picture"},
    {"zero height", [](auto& f) { PutLe32(f, 22, 0); }, "empty picture"},
    {"absurd width", [](auto& f) { PutLe32(f, 18, 100000); }, "absurd"},
    {"absurd height", [](auto& f) { PutLe32(f, 22, 0x80000000u); }, "absurd"},
    {"rows inside headers", [](auto& f) { PutLe32(f, 10, 20); }, "inside the headers"},
    {"rows past the end", [](auto& f) { PutLe32(f, 10, 0xFFFFFFF0u); }, "truncated"},
    {"last byte missing", [](auto& f) { f.pop_back(); }, "truncated"},
    {"width beyond the data", [](auto& f) { PutLe32(f, 18, 7); }, "truncated"},
    {"large but plausible size",
     [](auto& f) {
       PutLe32(f, 18, 30000);
       PutLe32(f, 22, 30000);
     },
     "truncated"},
};

// Each damaged file gives an error from both the file and the memory
// loader, and leaves the bitmap empty.
TEST(BmpFile, RejectsMalformedFiles) {
  const std::vector<uint8_t> valid = ValidFile();
  TempDir dir;
  for (const Malformed& c : kMalformed) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = valid;
    c.damage(file);
    const std::string path = dir.File("bad.bmp");
    WriteFile(path, file);

    Bitmap decoded(8, 8, 32), loaded(8, 8, 32);
    std::string decodeError, loadError;
    EXPECT_FALSE(DecodeBmp(file, decoded, &decodeError));
    EXPECT_FALSE(LoadBmp(path, loaded, &loadError));
    EXPECT_NE(decodeError.find(c.message), std::string::npos) << decodeError;
    EXPECT_NE(loadError.find(c.message), std::string::npos) << loadError;
    EXPECT_NE(loadError.find(path), std::string::npos) << loadError;
    EXPECT_TRUE(decoded.Empty());
    EXPECT_TRUE(loaded.Empty());
  }
}

TEST(BmpFile, LoadNamesAMissingFile) {
  Bitmap bitmap;
  std::string error;
  EXPECT_FALSE(LoadBmp("/nonexistent/3.bmp", bitmap, &error));
  EXPECT_NE(error.find("/nonexistent/3.bmp"), std::string::npos) << error;
}

// A failed save leaves neither the file nor a temporary one behind.
TEST(BmpFile, FailedSaveLeavesNoFile) {
  TempDir dir;
  const Bitmap bitmap = RandomBitmap(4, 4, 32);
  WriteFile(dir.File("plain"), {1});
  fs::create_directory(dir.File("9.bmp"));  // a folder where the file should go
  const std::string cases[] = {dir.File("plain/1.bmp"), dir.File("missing/1.bmp"),
                               dir.File("9.bmp")};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(SaveBmp(bitmap, path, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    left.push_back(Utf8Of(entry.path().filename()));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"9.bmp", "plain"}));
  EXPECT_TRUE(fs::is_empty(dir.File("9.bmp")));

  std::string error;
  EXPECT_FALSE(SaveBmp(Bitmap(), dir.File("empty.bmp"), &error));
  EXPECT_FALSE(error.empty());
}

#ifndef _WIN32
// The reason given is the one the file's creation failed with, not that of
// anything looked at after it: here no descriptor is left to open it with.
TEST(BmpFile, FailedSaveGivesTheCreationsReason) {
  TempDir dir;
  const Bitmap bitmap = RandomBitmap(4, 4, 32);
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  rlimit none = files;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  std::string error;
  const bool saved = SaveBmp(bitmap, dir.File("1.bmp"), &error);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_FALSE(saved);
  EXPECT_NE(error.find(std::strerror(EMFILE)), std::string::npos) << error;
}
#endif

}  // namespace
}  // namespace tlvr
