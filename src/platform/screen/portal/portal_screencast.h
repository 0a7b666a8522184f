#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/screen/source/screen_source.h"

namespace tlvr {

// Copies parts of the screen through the desktop's ScreenCast portal
// (org.freedesktop.portal.ScreenCast over D-Bus) and the PipeWire streams it
// grants, one for each monitor the user shares: the latest frame of each is
// kept, and each copy puts the area together from the monitors it lies on,
// using each stream's position and size. An area on a monitor that was not
// shared is refused (see UnsharedPart()). The grant is asked to persist;
// its restore token is kept under $XDG_CONFIG_HOME/telvrin/, so the
// permission dialog appears once.
//
// Threads: PipeWire's own thread (started by Open(), ended by the
// destructor) receives the pictures and hands each over under a mutex;
// Copy() is safe from any number of threads at once.
class PortalScreencast : public ScreenSource {
 public:
  // Asks the portal for the monitors' streams and connects to them, then
  // waits up to 2 s for the first picture of each. Blocks while the
  // portal's dialog is open, unless `cancelled` (when given) is raised.
  // Returns nullptr and fills `error` when there is no portal, the user
  // refused or cancelled, a monitor's place is not given, or PipeWire or a
  // granted stream is missing. With `pointer` the streams are asked to
  // carry the mouse pointer (see ShowPointer()); without, to leave it out.
  static std::unique_ptr<PortalScreencast> Open(std::string* error = nullptr,
                                                const std::atomic<bool>* cancelled = nullptr,
                                                bool pointer = false);
  // Stops the stream and closes the portal session.
  ~PortalScreencast() override;

  // `area` is in the desktop's layout coordinates; each shared monitor is
  // placed (and, when streamed at another size, scaled) where the portal
  // said it sits. Failed until the first picture has come and for an area
  // on a monitor not shared; SourceLost once a stream or PipeWire has gone.
  CopyResult Copy(const TRect& area, Bitmap& out) override;
  // Copy() without drawing the pointer the streams send beside the
  // pictures. Where the desktop draws it into them, it stays.
  CopyResult CopyWithoutPointer(const TRect& area, Bitmap& out) override;
  // True when this session's streams carry the pointer drawn in (the
  // embedded cursor mode).
  bool DesktopDrawsPointer() const override;

  // Names the monitor, not shared, that part of `area` lies on (found
  // among the monitors the compositor lists); "" when the shared monitors
  // hold every part of it that lies on the desktop.
  std::string UnsharedPart(const TRect& area) const override;

  // Waits until each shared monitor's stream shows the screen as it is a
  // moment after this call: a picture painted then, or, on a still screen
  // that sends none, a short quiet; at most `limit`.
  void CatchUp(std::chrono::milliseconds limit) override;

  // The portal settles how its streams carry the pointer when the session
  // opens: drawn into the pictures, left out, or sent beside them, which
  // copies draw or not as asked. Done when this session's streams do what
  // is asked; Reopen when another session could; Unavailable when the
  // portal offers nothing that shows it.
  PointerAnswer ShowPointer(bool show) override;

  struct Impl;

 private:
  explicit PortalScreencast(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr
