#include "support/virtual_pointer.h"

#include <wayland-client.h>

#include <chrono>
#include <cstring>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace tlvr::testing {

namespace {

struct Globals {
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  wl_seat* seat = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t /*version*/) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

// The left button's code in linux/input-event-codes.h (BTN_LEFT).
constexpr uint32_t kLeftButton = 0x110;

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

uint32_t NowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

std::unique_ptr<VirtualPointer> VirtualPointer::Make(const std::string& display,
                                                     std::string* whyNot) {
  std::unique_ptr<VirtualPointer> made(new VirtualPointer);
  made->display_ = wl_display_connect(display.c_str());
  if (made->display_ == nullptr) {
    *whyNot = "cannot connect to the compositor at " + display;
    return nullptr;
  }
  Globals globals;
  made->registry_ = wl_display_get_registry(made->display_);
  wl_registry_add_listener(made->registry_, &kRegistryListener, &globals);
  wl_display_roundtrip(made->display_);
  // Kept by the object from here on, so that it lets go of them.
  made->manager_ = globals.manager;
  made->seat_ = globals.seat;
  if (made->manager_ == nullptr) {
    *whyNot = "the compositor offers no virtual pointers (zwlr_virtual_pointer_manager_v1)";
    return nullptr;
  }
  made->pointer_ =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(made->manager_, made->seat_);
  wl_display_roundtrip(made->display_);
  return made;
}

VirtualPointer::~VirtualPointer() {
  if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
  if (manager_ != nullptr) zwlr_virtual_pointer_manager_v1_destroy(manager_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

uint32_t VirtualPointer::NextTime() {
  const uint32_t now = NowMs();
  lastTime_ = now > lastTime_ ? now : lastTime_ + 1;
  return lastTime_;
}

void VirtualPointer::MoveTo(int x, int y, int width, int height) {
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, NextTime(), static_cast<uint32_t>(x),
                                          static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                                          static_cast<uint32_t>(height));
  zwlr_virtual_pointer_v1_frame(pointer_);
  wl_display_roundtrip(display_);
}

void VirtualPointer::Press() {
  Button(true);
}

void VirtualPointer::Release() {
  Button(false);
}

void VirtualPointer::Button(bool pressed) {
  zwlr_virtual_pointer_v1_button(
      pointer_, NextTime(), kLeftButton,
      pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  wl_display_roundtrip(display_);
}

}  // namespace tlvr::testing
