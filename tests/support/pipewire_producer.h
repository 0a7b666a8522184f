#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlvr::testing {

// A PipeWire video source of the tests: publishes a "Video/Source" node on
// the daemon at $XDG_RUNTIME_DIR/pipewire-0 and drives it about 30 times a
// second with the same picture, Colour(x, y) at every pixel, in the given
// byte order. The fourth byte of every pixel is 0, so a reader that passes
// it on unchanged shows up. Destroying it removes the node.
class PipeWireProducer {
 public:
  enum class Order { BGRx, BGRA, RGBx, RGBA };

  // Returns nullptr and says why when PipeWire is not there or the node does
  // not appear. Without `sendPictures` the node is there but never sends one.
  // It offers `buffers` buffers (a monitor stream of GNOME Shell offers 16).
  static std::unique_ptr<PipeWireProducer> Start(int32_t width, int32_t height, Order order,
                                                 std::string* error, bool sendPictures = true,
                                                 int buffers = 4);
  ~PipeWireProducer();

  uint32_t Node() const;

  // Stops or resumes sending pictures.
  void SetSending(bool send);

  // Offers pictures of another size, as a desktop does when its monitor
  // changes, and waits up to 5 s until the stream has that size and new
  // buffers. False when it did not come to that.
  bool Resize(int32_t width, int32_t height);

  // The mouse pointer sent beside the pictures, as a desktop does in the
  // portal's metadata cursor mode: its place (of its hot spot, in the
  // stream's pixels) with every picture, its picture with the first one
  // only, in `order` (RGBA or BGRA).
  struct Pointer {
    int32_t x = 0, y = 0;
    int32_t hotX = 0, hotY = 0;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, premultiplied, row by row
    Order order = Order::RGBA;
  };
  void SendPointer(const Pointer& pointer);

  // The picture's colour at (x, y) as 0x00RRGGBB.
  static uint32_t Colour(int32_t x, int32_t y);

  struct Impl;

 private:
  explicit PipeWireProducer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr::testing
