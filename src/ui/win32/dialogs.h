#pragma once

#include <optional>
#include <string>

#include <windows.h>

namespace tlvr::win32 {

// The title of every message box the program shows.
inline constexpr wchar_t kMessageTitle[] = L"telvrin";

// The save dialog for the movie, over `owner`: the chosen path in UTF-8
// ("avi" added to a name typed without an extension), or nothing when the
// user cancelled. Asks before a file is replaced.
std::optional<std::string> AskMovieName(HWND owner);

// A modal message box over `owner` with `text` (UTF-8) and the MB_* `style`;
// returns the button pressed (IDOK, IDYES, ...).
int ShowMessage(HWND owner, const std::string& text, UINT style);

}  // namespace tlvr::win32
