/*
 * Builds the header bytes that go in front of a bitmap's rows, and checks the headers of a BMP
 * image before its rows are read. Parsing goes from the magic and the info header's size to the
 * depth, compression and picture size, and last to whether the pixel rows fit in the file. The
 * order matters: later steps read fields and do sums that earlier ones have shown to be in range.
 * The layout is filled only once all checks have passed.
 */
#include "platform/image/bmp_header.h"

namespace tlvr {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

uint16_t Read16(std::span<const uint8_t> data, size_t at) {
  // BMP fields are little-endian: bytes 18 00 (hex) give 24. The caller makes sure that both bytes
  // exist.
  return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
}

uint32_t Read32(std::span<const uint8_t> data, size_t at) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
         static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The result is false in every case, so a failed check can report and return in one statement.
bool Reject(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// BI_BITFIELDS is read only when the masks say the pixels are plain B, G, R
// bytes; the masks follow a 40-byte header and sit inside the larger ones,
// at the same place either way.
bool PlainMasks(std::span<const uint8_t> head) {
  constexpr size_t kMasks = kBmpHeadersSize;
  // The size is tested first because a file with a 40-byte info header may end at byte 54, before
  // the 12 mask bytes.
  return head.size() >= kMasks + 12 && Read32(head, kMasks) == 0x00FF0000u &&
         Read32(head, kMasks + 4) == 0x0000FF00u && Read32(head, kMasks + 8) == 0x000000FFu;
}

// Compression and depth; adds the size of separate masks to `headersEnd`.
bool CheckFormat(std::span<const uint8_t> head, uint32_t infoSize, uint16_t bits,
                 uint64_t& headersEnd, std::string* error) {
  if (bits != 24 && bits != 32) {
    return Reject(error,
                  std::to_string(bits) + " bits per pixel is not supported (only 24 and 32)");
  }
  const uint32_t compression = Read32(head, 30);
  if (compression == kBiRgb) return true;
  if (compression == kBiBitfields && bits == 32 && PlainMasks(head)) {
    // After a 40-byte header the masks are extra bytes, which moves the earliest pixel offset from
    // 54 to 66. The larger headers already count them in their own size.
    if (infoSize == kBmpInfoHeaderSize) headersEnd += 12;
    return true;
  }
  return Reject(error, "compression " + std::to_string(compression) +
                           " is not supported (only uncompressed BI_RGB)");
}

bool CheckSize(int32_t width, int32_t height, std::string* error) {
  // Widened before the sign change, since the lowest int32_t has no positive counterpart in 32
  // bits.
  const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  if (width <= 0 || rows == 0) {
    return Reject(error,
                  "empty picture (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  }
  if (width > kBmpMaxSide || rows > kBmpMaxSide) {
    return Reject(error, "absurd picture size " + std::to_string(width) + " x " +
                             std::to_string(height) + " (at most " + std::to_string(kBmpMaxSide) +
                             " per side)");
  }
  return true;
}

}  // namespace

std::array<uint8_t, kBmpHeadersSize> MakeBmpHeaders(const Bitmap& bitmap) {
  std::array<uint8_t, kBmpHeadersSize> header{};
  const auto imageBytes = static_cast<uint32_t>(bitmap.ImageBytes());
  uint8_t* h = header.data();
  h[0] = 'B';  // bfType
  h[1] = 'M';
  // A 2 x 2 picture at 24 bits has rows of 8 bytes, so 16 bytes of pixels and a file size of 70.
  Put32(h + 2, kBmpHeadersSize + imageBytes);  // bfSize
  Put32(h + 10, kBmpHeadersSize);              // bfOffBits: the rows follow the headers
  Put32(h + 14, kBmpInfoHeaderSize);           // biSize
  Put32(h + 18, static_cast<uint32_t>(bitmap.Width()));
  Put32(h + 22, static_cast<uint32_t>(bitmap.Height()));  // positive: bottom-up rows
  Put16(h + 26, 1);                                       // biPlanes
  Put16(h + 28, bitmap.BitsPerPixel());                   // biBitCount
  Put32(h + 30, kBiRgb);                                  // biCompression
  Put32(h + 34, imageBytes);                              // biSizeImage
  // biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant stay 0.
  return header;
}

bool ParseBmpHeaders(std::span<const uint8_t> head, uint64_t fileSize, BmpLayout& layout,
                     std::string* error) {
  // These 54 bytes cover the fixed fields read below, whichever info header follows.
  if (head.size() < kBmpHeadersSize) {
    return Reject(error, "truncated: " + std::to_string(fileSize) +
                             " bytes, the BMP headers alone need " +
                             std::to_string(kBmpHeadersSize));
  }
  if (head[0] != 'B' || head[1] != 'M') return Reject(error, "not a BMP file (no 'BM' magic)");
  const uint32_t infoSize = Read32(head, 14);
  if (infoSize != 40 && infoSize != 108 && infoSize != 124) {
    return Reject(error, "unsupported info header of " + std::to_string(infoSize) +
                             " bytes (40, 108 or 124 expected)");
  }
  // Gives 54, 122 or 138; separate masks may still add to it in CheckFormat.
  uint64_t headersEnd = kBmpFileHeaderSize + infoSize;
  if (head.size() < headersEnd) {
    return Reject(error, "truncated: the " + std::to_string(infoSize) +
                             "-byte info header does not fit in the file");
  }
  const auto width = static_cast<int32_t>(Read32(head, 18));
  const auto height = static_cast<int32_t>(Read32(head, 22));
  const uint16_t planes = Read16(head, 26);
  const uint16_t bits = Read16(head, 28);
  if (planes != 1) return Reject(error, std::to_string(planes) + " planes (1 expected)");
  // Has to run before the offset check below, which needs the final headersEnd.
  if (!CheckFormat(head, infoSize, bits, headersEnd, error)) return false;
  if (!CheckSize(width, height, error)) return false;

  const uint64_t offset = Read32(head, 10);
  if (offset < headersEnd) {
    return Reject(error, "pixel offset " + std::to_string(offset) + " lies inside the headers");
  }
  // The sign change cannot overflow here: CheckSize has held the height to kBmpMaxSide in both
  // directions.
  const int32_t rows = height < 0 ? -height : height;
  // For 3 x -2 at 24 bits, a row takes 12 bytes and the 2 rows take 24.
  const uint64_t bytes = Bitmap::Stride(width, bits) * static_cast<uint64_t>(rows);
  // The first test keeps the subtraction from wrapping around. Extra bytes after the rows are
  // accepted.
  if (offset > fileSize || bytes > fileSize - offset) {
    return Reject(error, "truncated: " + std::to_string(width) + " x " + std::to_string(rows) +
                             " pixels need " + std::to_string(bytes) + " bytes at offset " +
                             std::to_string(offset) + ", the file has " + std::to_string(fileSize));
  }
  layout = BmpLayout{width, rows, bits, height < 0, offset, bytes};
  return true;
}

}  // namespace tlvr
