#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen/source/pointer_image.h"

namespace tlvr {

// One picture of a video stream, rows top to bottom, 4 bytes a pixel. It
// does not own its pixels: see PipeWireFrames::Read().
struct VideoFrame {
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;      // bytes from one row to the next
  bool rgbOrder = false;  // R,G,B,x bytes; otherwise B,G,R,x
  // When the desktop showed it, on the monotonic clock (CLOCK_MONOTONIC, in
  // nanoseconds): the stream's own time stamp where it gives one, else the
  // moment it arrived here.
  int64_t shownAtNs = 0;
  const uint8_t* pixels = nullptr;
  // The mouse pointer over this stream, its place in the stream's pixels
  // from its top left corner; null when it is not over it, or the stream
  // does not send it.
  const PointerImage* pointer = nullptr;
};

// Receives PipeWire video streams over one connection and keeps the latest
// picture of each.
//
// The latest picture stays in the stream's own buffer, which is given back
// to PipeWire only once a newer picture has come: a full-screen stream is
// not copied at the desktop's rate, only the part that is read. PipeWire's
// own thread (started by Connect(), stopped by the destructor) changes the
// latest picture under a mutex that readers hold while they read, so they
// never see half a picture or a buffer being refilled. Read() and the
// waits are safe from any thread.
class PipeWireFrames {
 public:
  // Connects to the PipeWire remote `fd` (taken over: closed in any case) and
  // asks for each node's video in 32-bit BGRx, BGRA, RGBx or RGBA in shared
  // memory; stream i is nodes[i]. With `pointer` each stream is also asked
  // for the mouse pointer beside its pictures (the portal's metadata cursor
  // mode), and each picture read comes with the latest one. Returns nullptr
  // and says why when PipeWire cannot be reached.
  static std::unique_ptr<PipeWireFrames> Connect(int fd, const std::vector<uint32_t>& nodes,
                                                 std::string* error, bool pointer = false);
  ~PipeWireFrames();
  PipeWireFrames(const PipeWireFrames&) = delete;
  PipeWireFrames& operator=(const PipeWireFrames&) = delete;

  // Waits up to `timeout` for the first picture of stream `i` or its loss.
  // Returns true when a picture has arrived.
  bool WaitForFirstFrame(size_t i, std::chrono::milliseconds timeout);

  // Waits until stream `i` shows the screen as it was `settle` after
  // `sinceNs` (CLOCK_MONOTONIC) or later: a picture the desktop showed then
  // has come, or the stream has sent nothing for `quiet` since `sinceNs`
  // and since its last picture (the screen is still, and the latest picture
  // shows it). False when `timeout` passed first or the stream is gone.
  bool WaitUntilCurrent(size_t i, int64_t sinceNs, std::chrono::milliseconds settle,
                        std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

  // Now on the clock that VideoFrame::shownAtNs is on.
  static int64_t NowNs();

  // Once stream `i` is gone (the node was removed, the stream failed, the
  // connection to PipeWire broke) returns why, and does not call `use`.
  // Otherwise calls `use` with its latest picture (width 0 before the
  // first) while holding its lock, and returns "". The picture's pixels
  // are valid only during that call.
  std::string Read(size_t i, const std::function<void(const VideoFrame&)>& use);

  struct Impl;

 private:
  explicit PipeWireFrames(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr
