#pragma once

// UTF-8 <-> UTF-16 for the Win32 API, which takes and gives UTF-16.
// Windows builds only.

#include <string>

namespace tlvr {

std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);
std::string Utf8FromWide(const wchar_t* wide);

// The system's text for a Win32 error code, without the trailing line break;
// "error <code>" when the system has none.
std::string Win32ErrorText(unsigned long error);

}  // namespace tlvr
