#pragma once

#include <memory>
#include <string>

#include "platform/screen/source/screen_source.h"

namespace tlvr {

// Copies parts of the screen through the desktop's ScreenCast portal
// (org.freedesktop.portal.ScreenCast over D-Bus) and the PipeWire stream it
// grants: the latest frame of a monitor stream is kept, and each copy crops
// the area from it using the stream's position and size. The grant is
// asked to persist; its restore token is kept under
// $XDG_CONFIG_HOME/telvrin/, so the permission dialog appears once.
//
// Threads: PipeWire's own thread (started by Open(), ended by the
// destructor) receives the pictures and hands each over under a mutex;
// Copy() is safe from any number of threads at once.
class PortalScreencast : public ScreenSource {
 public:
  // Asks the portal for a monitor stream and connects to it, then waits up
  // to 2 s for its first picture. Blocks while the portal's dialog is open.
  // Returns nullptr and fills `error` when there is no portal, the user
  // refused or cancelled, or PipeWire or the granted stream is missing.
  static std::unique_ptr<PortalScreencast> Open(std::string* error = nullptr);
  // Stops the stream and closes the portal session.
  ~PortalScreencast() override;

  // `area` is in the desktop's layout coordinates; the stream's monitor is
  // placed (and, when streamed at another size, scaled) where the portal
  // said it sits. Failed until the first picture has come; SourceLost once
  // the stream or PipeWire has gone.
  CopyResult Copy(const TRect& area, Bitmap& out) override;

  struct Impl;

 private:
  explicit PortalScreencast(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr
