#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace tlvr::testing {

// A pointer device made inside a wlroots compositor (its virtual-pointer
// protocol), as a mouse plugged in: a headless sway has no pointer, and so
// shows none, until one is there. Moves go through the compositor's own
// pointer, as a mouse's do.
class VirtualPointer {
 public:
  // Connects to the compositor at `display` (a socket path or name) and
  // makes the device. nullptr, with `whyNot`, when it cannot.
  static std::unique_ptr<VirtualPointer> Make(const std::string& display, std::string* whyNot);
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // Moves the pointer to (`x`, `y`) of a layout `width` x `height` pixels
  // (the outputs' bounding box) and waits until the compositor took it in.
  void MoveTo(int x, int y, int width, int height);

  // Presses, or lets go of, the left button where the pointer is, and waits
  // until the compositor took it in.
  void Press();
  void Release();

 private:
  VirtualPointer() = default;
  void Button(bool pressed);
  // Each event's time, in milliseconds: later than the one before, as a
  // device's are, however quickly they follow one another.
  uint32_t NextTime();
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  uint32_t lastTime_ = 0;
};

}  // namespace tlvr::testing
