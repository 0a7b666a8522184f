#pragma once

#include <memory>
#include <string>

#include "platform/screen/source/screen_source.h"

namespace tlvr {

// Copies parts of the screen of a wlroots compositor (sway, Hyprland,
// labwc, river, Wayfire) through its screen-copy protocol
// (zwlr_screencopy_manager_v1): the area itself is asked for, into
// shared-memory buffers, with no permission dialog and no other service.
class WlrScreencopy : public ScreenSource {
 public:
  // Connects to `display` (nullptr: $WAYLAND_DISPLAY). Returns nullptr and
  // fills `error` when there is no compositor or it does not offer the
  // protocol.
  static std::unique_ptr<WlrScreencopy> Open(const char* display = nullptr,
                                             std::string* error = nullptr);
  ~WlrScreencopy() override;

  // `area` is in the compositor's layout coordinates (those XWayland gives
  // X11 windows); it may span outputs. Safe from any thread: copies share
  // one connection and take turns on a lock held for the whole copy, so a
  // second thread waits while one copy is under way. Each answer of the
  // compositor is waited for at most 5 s (then the copy fails). SourceLost
  // once the connection is gone.
  CopyResult Copy(const TRect& area, Bitmap& out) override;
  // Copy() with the compositor asked to leave its pointer out. An output
  // without a cursor plane (a headless one, some graphics drivers) has the
  // pointer drawn into every frame, so it may show all the same: hence
  // DesktopDrawsPointer().
  CopyResult CopyWithoutPointer(const TRect& area, Bitmap& out) override;
  bool DesktopDrawsPointer() const override { return true; }

  // With `show`, the compositor draws its pointer into each copy, as it
  // shows it (the screen copy's overlay_cursor).
  PointerAnswer ShowPointer(bool show) override;

 private:
  struct Impl;
  explicit WlrScreencopy(std::unique_ptr<Impl> impl);
  // Copy(), the compositor drawing its pointer into it when `pointer`.
  CopyResult CopyDrawing(const TRect& area, Bitmap& out, bool pointer);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr
