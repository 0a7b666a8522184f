#include <windows.h>

#include "platform/os/shared_library.h"
#include "platform/os/windows_text.h"

namespace tlvr {

SharedLibrary::~SharedLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& name, std::string* error) {
  // No error dialog box for a missing library: the caller reports it.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Looked up beside the executable and in the system's folder only: the
  // current folder, and the others on the path, may hold anyone's library
  // of that name, which loading would run.
  HMODULE module =
      LoadLibraryExW(WideFromUtf8(name).c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  const DWORD why = GetLastError();
  SetErrorMode(oldMode);
  if (module == nullptr) {
    if (error) *error = Win32ErrorText(why);
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(module));
}

void* SharedLibrary::Symbol(const char* symbol) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), symbol));
}

const char* XvidLibraryName() {
  // Where the Xvid installer puts it: the system folder.
  return "xvidcore.dll";
}

}  // namespace tlvr
