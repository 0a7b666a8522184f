/*
 * Reads the user's folder from the environment and returns it in UTF-8 with forward slashes.
 */
#include <windows.h>

#include "platform/os/user_folders.h"
#include "platform/os/windows_text.h"

namespace tlvr {

std::string UserCacheHome() {
  wchar_t folder[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH * 2);
  // A value too long for the buffer returns the size it needs.
  if (length == 0 || length >= MAX_PATH * 2) return "";
  std::string path = Utf8FromWide(std::wstring(folder, length));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 3 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace tlvr
