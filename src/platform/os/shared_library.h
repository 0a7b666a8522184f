#pragma once

#include <memory>
#include <string>

namespace tlvr {

// A library loaded while the program runs (dlopen, LoadLibrary), unloaded
// when the object goes.
class SharedLibrary {
 public:
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library `name`: a path, or a file name the system looks up in
  // its own places (on Windows the executable's folder and the system
  // folder only, never the current folder or the path).
  // nullptr when it cannot be loaded; `error` then says why.
  static std::unique_ptr<SharedLibrary> Load(const std::string& name, std::string* error);

  // The address of the exported `symbol`, nullptr when there is none.
  void* Symbol(const char* symbol) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The file name of the Xvid codec library on this system.
const char* XvidLibraryName();

}  // namespace tlvr
