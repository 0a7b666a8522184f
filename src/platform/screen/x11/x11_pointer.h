#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/screen/source/pointer_image.h"

namespace tlvr {

// The X server's mouse pointer, as XFixes gives it: the cursor's image
// (with its alpha and hot spot) and the pointer's place on the screen.
// The image is fetched again only when the server says the shown cursor
// changed (a CursorNotify event naming a new serial); the place is asked
// on every call, one small round trip.
//
// Threading: Now() is safe from several threads at once; the connection
// is XCB's and serialises its use.
class X11Pointer {
 public:
  // Watches the cursor shown on the screen of `root`, over `connection`
  // (not owned: it outlives this). nullptr, with `why`, when the server
  // has no XFixes or refuses it.
  static std::unique_ptr<X11Pointer> Start(xcb_connection_t* connection, xcb_window_t root,
                                           std::string* why);

  // The pointer now: its image placed at its hot spot. Empty when it is on
  // another screen, or its image cannot be had (`why` says why, when given).
  PointerImage Now(std::string* why = nullptr) { return Take(Ask(), why); }

  // Now() in two halves, so that the server answers where the pointer is
  // while a copy waits for its image: Ask() sends the question, Take()
  // reads its answer. Every Ask() is followed by one Take() or Drop().
  xcb_query_pointer_cookie_t Ask();
  PointerImage Take(xcb_query_pointer_cookie_t asked, std::string* why = nullptr);
  void Drop(xcb_query_pointer_cookie_t asked);

  // How many times the image was fetched from the server (for tests).
  uint64_t ImagesFetched() const { return fetched_.load(); }

 private:
  X11Pointer(xcb_connection_t* connection, xcb_window_t root, uint8_t firstEvent);
  void TakeInNotices();
  bool FetchImage(std::string* why);

  xcb_connection_t* const connection_;
  const xcb_window_t root_;
  const uint8_t firstEvent_;  // XFixes' first event code

  std::mutex mutex_;
  PointerImage image_;        // the last image fetched, its place unset; guarded by mutex_
  uint32_t imageSerial_ = 0;  // its cursor's serial; guarded by mutex_
  uint32_t shownSerial_ = 0;  // the serial of the last cursor notice; guarded by mutex_
  bool haveImage_ = false;    // guarded by mutex_
  std::atomic<uint64_t> fetched_{0};
};

}  // namespace tlvr
