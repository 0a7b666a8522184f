#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlvr {

// The part of the ScreenCast portal's answer a screen copy needs: a shared
// monitor's PipeWire node and where that monitor sits in the desktop's layout.
struct PortalStream {
  uint32_t node = 0;
  int32_t x = 0, y = 0;           // position in layout coordinates
  int32_t width = 0, height = 0;  // size in layout coordinates (0 when not given)
};

// How the portal's streams carry the mouse pointer (its cursor_mode, and
// the bits of AvailableCursorModes).
enum class PointerMode : uint32_t {
  Hidden = 1,    // left out of the pictures
  Embedded = 2,  // drawn into the pictures
  Metadata = 4,  // beside each picture, for the reader to draw
};

// The mode to open a session with, of those `offered` (AvailableCursorModes;
// 0 when the portal does not say): with `pointer`, drawn by the desktop
// where it offers that, else sent beside the pictures, else (nothing shows
// it) left out; without, left out where the portal can, else sent beside
// the pictures (and not drawn), else drawn in.
PointerMode ChoosePointerMode(uint32_t offered, bool pointer);

// One granted screen cast: the D-Bus connection and portal session that keep
// the grant alive, a stream for each monitor shared, and the PipeWire
// remote's file descriptor.
// Destroying it closes the portal session (which ends the stream).
// Not thread-safe: open and destroy it from one thread.
class PortalSession {
 public:
  // Talks to org.freedesktop.portal.Desktop on the session bus: creates a
  // session, selects monitors (as many as the user shares; asking for the
  // grant to persist, and offering the restore token kept from last time),
  // starts it, and opens the PipeWire remote. The restore token the portal
  // hands back is kept for next time (see RestoreTokenPath()). Blocks until
  // the user answers the portal's dialog, if one appears, or until
  // `cancelled` (when given) is raised. Returns nullptr and says why in
  // `error` when there is no bus or portal, the user refused or cancelled,
  // a monitor came without its place, or a step failed. The streams carry
  // the mouse pointer as ChoosePointerMode() picks for `pointer`.
  static std::unique_ptr<PortalSession> Open(std::string* error,
                                             const std::atomic<bool>* cancelled = nullptr,
                                             bool pointer = false);
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // One for each monitor shared, at least one.
  const std::vector<PortalStream>& Streams() const { return streams_; }

  // How the streams carry the mouse pointer, and the modes the portal
  // offered (PointerMode bits; 0 when it did not say).
  PointerMode Pointer() const { return pointer_; }
  uint32_t OfferedPointerModes() const { return offered_; }

  // Hands over the PipeWire remote's descriptor (once; -1 afterwards).
  int TakePipeWireFd();

  // Where the restore token is kept: $XDG_CONFIG_HOME/telvrin/ when
  // XDG_CONFIG_HOME is an absolute path, else ~/.config/telvrin/. Empty when
  // there is no home folder.
  static std::string RestoreTokenPath();

 private:
  struct Handshake;  // the portal's steps over the bus, kept out of this header
  PortalSession(std::unique_ptr<Handshake> steps, std::vector<PortalStream> streams, int fd);
  PointerMode pointer_ = PointerMode::Hidden;
  uint32_t offered_ = 0;

  std::unique_ptr<Handshake> steps_;
  std::vector<PortalStream> streams_;
  int fd_ = -1;
};

}  // namespace tlvr
