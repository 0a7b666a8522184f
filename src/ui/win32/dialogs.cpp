#include "ui/win32/dialogs.h"

#include <commdlg.h>

#include <vector>

#include "platform/os/windows_text.h"
#include "ui/form_table.h"

namespace tlvr::win32 {
namespace {

std::wstring Wide(std::string_view text) {
  return WideFromUtf8(std::string(text));
}

}  // namespace

std::optional<std::string> AskMovieName(HWND owner) {
  // Pairs of name and pattern, each ended by a null, the list by another
  // (c_str's).
  const std::wstring filter =
      Wide(form::kSaveFilterName) + L'\0' + Wide(form::kSaveFilterPattern) + L'\0';
  const std::wstring extension = Wide(form::kSaveDefaultExtension);
  std::vector<wchar_t> path(32768, L'\0');  // the longest path Windows takes

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrDefExt = extension.c_str();
  // OFN_NOCHANGEDIR: the dialog would otherwise leave the process in the
  // folder it ended in.
  ofn.Flags =
      OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  // A failure of the dialog itself (CommDlgExtendedError) starts nothing,
  // as a cancel does.
  if (!GetSaveFileNameW(&ofn)) return std::nullopt;
  return Utf8FromWide(path.data());
}

int ShowMessage(HWND owner, const std::string& text, UINT style) {
  return MessageBoxW(owner, WideFromUtf8(text).c_str(), kMessageTitle, style);
}

}  // namespace tlvr::win32
