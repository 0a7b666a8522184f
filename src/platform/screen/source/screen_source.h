#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/image/bitmap.h"
#include "platform/screen/source/rect.h"

namespace tlvr {

// What one copy of the screen came to.
struct CopyResult {
  enum class Status {
    Copied,      // `out` holds the area
    Failed,      // this copy failed; a later one may work
    SourceLost,  // the screen is gone (server or compositor closed): no copy will work again
  };
  Status status = Status::Failed;
  std::string reason;  // why, when not Copied

  static CopyResult Ok() { return {Status::Copied, {}}; }
  static CopyResult Failure(std::string why) { return {Status::Failed, std::move(why)}; }
  static CopyResult Lost(std::string why) { return {Status::SourceLost, std::move(why)}; }
  explicit operator bool() const { return status == Status::Copied; }
};

// What a source made of a request to show the mouse pointer in its copies.
struct PointerAnswer {
  enum class Status {
    Done,         // copies show it (or leave it out) as asked
    Reopen,       // this source decides it only when opened: open one anew
    Unavailable,  // copies leave it out; `reason` says why
  };
  Status status = Status::Done;
  std::string reason;

  static PointerAnswer Ok() { return {}; }
  static PointerAnswer NeedsReopen() { return {Status::Reopen, {}}; }
  static PointerAnswer Cannot(std::string why) { return {Status::Unavailable, std::move(why)}; }
  explicit operator bool() const { return status == Status::Done; }
};

// Why no copy of `area` can be made: it is empty, or a side is longer than
// `maxSide` pixels (more than the source can take, and far more than any
// screen); "" when it can. Each source checks this first.
std::string AreaProblem(const TRect& area, int64_t maxSide);

// Something that can copy a rectangle of the screen. The recording code sees
// only this, so it runs against the real X server or a fake in tests.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;

  // Copies `area` (screen coordinates) into `out` as a 32-bit picture of the
  // area's size, every pixel opaque (its fourth byte 255); parts of the area
  // outside the screen come out opaque black. Fails, saying why, when nothing
  // could be copied (area empty, server gone).
  // Implementations must be safe to call from several threads at once.
  virtual CopyResult Copy(const TRect& area, Bitmap& out) = 0;

  // Copy(), but without the mouse pointer whatever ShowPointer() asked: for
  // copies that look at the screen rather than record it (the start mark).
  // A source that draws the pointer itself, or has it drawn copy by copy,
  // leaves it out; one whose pictures come with the pointer in them cannot
  // (see DesktopDrawsPointer()). This default is for sources that never
  // show it. Safe from several threads at once, as Copy() is.
  virtual CopyResult CopyWithoutPointer(const TRect& area, Bitmap& out) { return Copy(area, out); }

  // True when copies may show the mouse pointer even from
  // CopyWithoutPointer(): the desktop draws it into the pictures it sends
  // (the portal's embedded cursor mode; a wlroots compositor on an output
  // without a cursor plane), and where it lies is not told. Safe from any
  // thread.
  virtual bool DesktopDrawsPointer() const { return false; }

  // Why part of `area` cannot be copied although it lies on the desktop
  // (a monitor the user did not share with a portal), naming that part;
  // "" when all of it can. Copies of such an area fail rather than come
  // out black. Safe from any thread.
  virtual std::string UnsharedPart(const TRect& area) const {
    (void)area;
    return "";
  }

  // Waits until copies show the screen as it is now, or `limit` passed. A
  // source fed by a stream that lags behind the screen (the portal's) would
  // otherwise begin a recording with what was on the screen a moment ago:
  // the save dialog, say. Sources that copy the screen itself return at
  // once.
  virtual void CatchUp(std::chrono::milliseconds limit) { (void)limit; }

  // Makes later copies show the mouse pointer where it lies over the area,
  // as the screen shows it (`show`), or leave it out, as copies do from
  // the start. Call while no copy runs. A source that cannot show it says
  // why; one that settles it only when it is opened (the portal's cursor
  // mode) answers Reopen when asked for what it was not opened with.
  virtual PointerAnswer ShowPointer(bool show) {
    if (!show) return PointerAnswer::Ok();
    return PointerAnswer::Cannot("this screen source cannot copy the mouse pointer");
  }
};

}  // namespace tlvr
