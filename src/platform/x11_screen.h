#pragma once

#include <memory>
#include <string>

#include "platform/screen_source.h"

namespace tlvr {

// Copies parts of an X11 screen's root window. Uses MIT-SHM when the server
// offers it (shared-memory segments are kept and reused across copies) and
// the plain GetImage request otherwise.
//
// Copy() is safe to call from several threads at once.
class X11Screen : public ScreenSource {
 public:
  // Connects to `display` (nullptr: $DISPLAY). Returns nullptr and fills
  // `error` when no connection can be made.
  static std::unique_ptr<X11Screen> Open(const char* display = nullptr,
                                         std::string* error = nullptr);
  ~X11Screen() override;

  bool Copy(const TRect& area, Bitmap& out) override;

  bool UsesSharedMemory() const;
  int ScreenWidth() const;
  int ScreenHeight() const;

  // Disables MIT-SHM for this connection, to exercise the plain path.
  void DisableSharedMemory();

  struct Impl;

 private:
  explicit X11Screen(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr
