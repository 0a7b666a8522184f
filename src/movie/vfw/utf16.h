#pragma once

#include <optional>
#include <string>

namespace tlvr::vfw {

// File names cross the AVIFile calls as UTF-16 and reach the file system as
// UTF-8. Both conversions refuse what they cannot convert exactly (invalid
// UTF-8, a lone surrogate), so that a movie is never written under a name
// other than the one asked for.
std::optional<std::u16string> Utf16FromUtf8(const std::string& text);
std::optional<std::string> Utf8FromUtf16(const char16_t* text);

}  // namespace tlvr::vfw
