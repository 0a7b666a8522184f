/*
 * Converts between UTF-8 and UTF-16 with two calls each way, one to measure and one to fill, and
 * passes the system's error messages through the same conversion.
 */
#include "platform/os/windows_text.h"

#include <windows.h>

namespace tlvr {

std::wstring WideFromUtf8(const std::string& utf8) {
  // The API treats a length of 0 as an error, so empty text never reaches it.
  if (utf8.empty()) return {};
  // The length is given explicitly, so no terminator is counted: "é" is 2 bytes in and 1 wide
  // character out.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

std::string Utf8FromWide(const wchar_t* wide) {
  return wide ? Utf8FromWide(std::wstring(wide)) : std::string();
}

std::string Win32ErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "error " + std::to_string(error);
  std::wstring message(text, length);
  // FormatMessageW allocated this buffer, so it is freed here once copied.
  LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a longer message.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return Utf8FromWide(message);
}

}  // namespace tlvr
