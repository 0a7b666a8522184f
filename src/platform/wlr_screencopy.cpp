#include "platform/wlr_screencopy.h"

namespace tlvr {

struct WlrScreencopy::Impl {};

std::unique_ptr<WlrScreencopy> WlrScreencopy::Open(const char*, std::string* error) {
  if (error) *error = "the compositor's screen copy is not supported yet";
  return nullptr;
}

WlrScreencopy::WlrScreencopy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WlrScreencopy::~WlrScreencopy() = default;

CopyResult WlrScreencopy::Copy(const TRect&, Bitmap&) {
  return CopyResult::Lost("the compositor's screen copy is not supported yet");
}

}  // namespace tlvr
