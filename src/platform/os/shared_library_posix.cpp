/*
 * Opens a library with dlopen, gives the handle to an object that closes it when destroyed, and
 * looks up symbols through that handle.
 */
#include <dlfcn.h>

#include "platform/os/shared_library.h"

namespace tlvr {

SharedLibrary::~SharedLibrary() {
  dlclose(handle_);
}

std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& name, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    std::string reason = text ? text : "no reason given";
    // The loader's text starts with the name again; say it once.
    if (reason.starts_with(name + ": ")) reason.erase(0, name.size() + 2);
    if (error) *error = reason;
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

void* SharedLibrary::Symbol(const char* symbol) const {
  return dlsym(handle_, symbol);
}

const char* XvidLibraryName() {
  return "libxvidcore.so.4";
}

}  // namespace tlvr
