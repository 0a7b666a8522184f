#pragma once

#include <memory>
#include <string>

#include "platform/screen_source.h"

namespace tlvr {

// Copies parts of the screen through the desktop's ScreenCast portal
// (org.freedesktop.portal.ScreenCast over D-Bus) and the PipeWire stream it
// grants: the latest frame of a monitor stream is kept, and each copy crops
// the area from it using the stream's position and size. The grant is
// asked to persist; its restore token is kept under
// $XDG_CONFIG_HOME/telvrin/, so the permission dialog appears once.
class PortalScreencast : public ScreenSource {
 public:
  // Asks the portal for a monitor stream and connects to it. Returns nullptr
  // and fills `error` when there is no portal, the user refused or cancelled,
  // or PipeWire is missing.
  static std::unique_ptr<PortalScreencast> Open(std::string* error = nullptr);
  ~PortalScreencast() override;

  CopyResult Copy(const TRect& area, Bitmap& out) override;

  struct Impl;

 private:
  explicit PortalScreencast(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr
