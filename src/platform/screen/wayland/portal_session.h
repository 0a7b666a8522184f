#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tlvr {

// The part of the ScreenCast portal's answer a screen copy needs: one
// monitor's PipeWire node and where that monitor sits in the desktop's layout.
struct PortalStream {
  uint32_t node = 0;
  int32_t x = 0, y = 0;           // position in layout coordinates
  int32_t width = 0, height = 0;  // size in layout coordinates (0 when not given)
};

// One granted screen cast: the D-Bus connection and portal session that keep
// the grant alive, the stream, and the PipeWire remote's file descriptor.
// Destroying it closes the portal session (which ends the stream).
// Not thread-safe: open and destroy it from one thread.
class PortalSession {
 public:
  // Talks to org.freedesktop.portal.Desktop on the session bus: creates a
  // session, selects one monitor (asking for the grant to persist, and
  // offering the restore token kept from last time), starts it, and opens
  // the PipeWire remote. The restore token the portal hands back is kept for
  // next time (see RestoreTokenPath()). Blocks until the user answers the
  // portal's dialog, if one appears. Returns nullptr and says why in `error`
  // when there is no bus or portal, the user refused or cancelled, or a step
  // failed.
  static std::unique_ptr<PortalSession> Open(std::string* error);
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  const PortalStream& Stream() const { return stream_; }

  // Hands over the PipeWire remote's descriptor (once; -1 afterwards).
  int TakePipeWireFd();

  // Where the restore token is kept: $XDG_CONFIG_HOME/telvrin/ when
  // XDG_CONFIG_HOME is an absolute path, else ~/.config/telvrin/. Empty when
  // there is no home folder.
  static std::string RestoreTokenPath();

 private:
  struct Handshake;  // the portal's steps over the bus, kept out of this header
  PortalSession(std::unique_ptr<Handshake> steps, PortalStream stream, int fd);

  std::unique_ptr<Handshake> steps_;
  PortalStream stream_;
  int fd_ = -1;
};

}  // namespace tlvr
