// Prints the text of the message box titled "telvrin" that is shown now, in
// UTF-8: the end-to-end scenarios read the Windows build's summary with it,
// under Wine. Exits 1 when there is no such box.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/os/windows_text.h"

namespace {

// Appends the text of each static control of the box (the message; the icon
// has none) to the string at `found`.
BOOL CALLBACK AddStaticText(HWND child, LPARAM found) {
  wchar_t kind[32];
  if (GetClassNameW(child, kind, 32) == 0 || lstrcmpiW(kind, L"Static") != 0) return TRUE;
  wchar_t text[4096];
  const int length = GetWindowTextW(child, text, 4096);
  if (length > 0) *reinterpret_cast<std::wstring*>(found) += std::wstring(text, length) + L"\n";
  return TRUE;
}

}  // namespace

int main() {
  // Message boxes are dialogs: window class "#32770".
  const HWND box = FindWindowW(L"#32770", L"telvrin");
  if (box == nullptr) {
    std::fprintf(stderr, "no message box titled telvrin\n");
    return 1;
  }
  std::wstring text;
  EnumChildWindows(box, AddStaticText, reinterpret_cast<LPARAM>(&text));
  // Line breaks as the program wrote them: no carriage returns.
  std::wstring lines;
  for (wchar_t c : text) {
    if (c != L'\r') lines += c;
  }
  std::fputs(tlvr::Utf8FromWide(lines).c_str(), stdout);
  return 0;
}
