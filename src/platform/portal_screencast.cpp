#include "platform/portal_screencast.h"

namespace tlvr {

struct PortalScreencast::Impl {};

std::unique_ptr<PortalScreencast> PortalScreencast::Open(std::string* error) {
  if (error) *error = "the ScreenCast portal is not supported yet";
  return nullptr;
}

PortalScreencast::PortalScreencast(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PortalScreencast::~PortalScreencast() = default;

CopyResult PortalScreencast::Copy(const TRect&, Bitmap&) {
  return CopyResult::Lost("the ScreenCast portal is not supported yet");
}

}  // namespace tlvr
