#pragma once

// A private sway with one headless output, rendered in software, for tests of
// the compositor's screen copy. sway will not run as root, so a root test
// process runs it as an ordinary user, `kUser` (made when missing), in a
// runtime folder of its own; root can still connect to its socket.

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/image/bitmap.h"
#include "platform/screen/source/rect.h"

namespace tlvr::testing {

class HeadlessSway {
 public:
  static constexpr const char* kUser = "tlvr-wayland";
  // As Start()'s picture: no background at all. Nothing then covers the
  // outputs, and the pointer shows there with the compositor's own image
  // (over a client, it shows what the client sets, which a background
  // never does).
  static constexpr const char* kNoBackground = "-";

  // Starts sway, showing `picture` (a PNG file; empty: a plain colour) on
  // every output, and waits until it is drawn. Returns nullptr and says why
  // when sway cannot run here (not installed, no user to run it as, it
  // failed to start); the reason suits GTEST_SKIP().
  static std::unique_ptr<HeadlessSway> Start(const std::string& picture, std::string* whyNot);
  // Ends sway (when still running) and removes its folder.
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // The full path of its Wayland socket, for WAYLAND_DISPLAY.
  const std::string& Display() const { return display_; }

  // Runs one sway command ("output HEADLESS-1 mode 800x600"); "" on
  // success, else what went wrong.
  std::string Command(const std::string& command) const;

  // The compositor's own copy of `area` (layout coordinates) made by grim,
  // as an opaque 32-bit picture: what lies on no output is black. With a
  // `scale`, grim's picture has that many pixels per layout pixel (grim's
  // own choice is the highest scale of the outputs it covers). With
  // `pointer`, the copy shows the pointer. "" on success, else why grim
  // failed.
  std::string Grim(const TRect& area, Bitmap& out, int scale = 0, bool pointer = false) const;

  // Waits until grim sees `area` drawn and no longer changing: with
  // `varied`, in more than one colour (a picture). "" once it is, else why
  // not.
  std::string WaitUntilShown(const TRect& area, bool varied) const;

  // Kills sway at once, as a crash would, and waits for it to end.
  void Kill();

 private:
  HeadlessSway() = default;

  pid_t pid_ = -1;
  std::string folder_;  // its XDG_RUNTIME_DIR, which also holds its log
  std::string display_;
  std::string ipcSocket_;
};

}  // namespace tlvr::testing
