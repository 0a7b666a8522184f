/*
 * Converts text between UTF-8 and UTF-16 in both directions, giving up on the whole text at the
 * first malformed sequence, so no partial result gets out. Going to UTF-16, the lead byte gives a
 * sequence length, the decoder checks and assembles that many bytes, and the code point becomes
 * one unit or a surrogate pair. The way back joins pairs first, then picks one to four bytes by
 * the size of the code point.
 */
#include "movie/vfw/utf16.h"

#include <cstdint>

namespace tlvr::vfw {
namespace {

// Bytes in the UTF-8 sequence that `lead` starts; 0 when it starts none.
size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The code point of the `length`-byte sequence at text[at]; none when it is
// cut short, overlong, a surrogate or out of range.
std::optional<char32_t> DecodeUtf8(const std::string& text, size_t at, size_t length) {
  // Both tables are indexed by sequence length: the payload bits of the lead byte, and the
  // smallest code point that needs that many bytes. Entry 0 only fills the slot.
  static constexpr char32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (length == 0 || at + length > text.size()) return std::nullopt;
  char32_t code = static_cast<unsigned char>(text[at]) & kLeadMask[length];
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  // The bytes C0 80 decode to 0, below the 0x80 a two-byte sequence must reach, so they are
  // refused as overlong.
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
    return std::nullopt;
  }
  return code;
}

}  // namespace

std::optional<std::u16string> Utf16FromUtf8(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[at]));
    const std::optional<char32_t> decoded = DecodeUtf8(text, at, length);
    if (!decoded) return std::nullopt;
    const char32_t code = *decoded;
    at += length;
    if (code >= 0x10000) {
      // For U+1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D, its low ten bits 0x200
      // give 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

// `text` must be non-null and end with a zero unit.
std::optional<std::string> Utf8FromUtf16(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // Since *p is not zero, p[1] is at worst the terminator, which fails this range test.
      if (p[1] < 0xDC00 || p[1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace tlvr::vfw
