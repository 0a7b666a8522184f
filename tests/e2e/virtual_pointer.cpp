// Puts the compositor's own pointer where a mouse would: a pointer device
// made inside the wlroots compositor of WAYLAND_DISPLAY, moved to X, Y of a
// layout WIDTH x HEIGHT pixels. xdotool moves only XWayland's pointer,
// which the compositor neither shows nor copies. Prints "ready" once the
// compositor took the move in, and keeps the device (and so the pointer on
// the screen) until its standard input closes or it is killed.
//
//   tlvr_virtual_pointer X Y WIDTH HEIGHT

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/virtual_pointer.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const char* display = std::getenv("WAYLAND_DISPLAY");
  std::string whyNot;
  auto pointer = tlvr::testing::VirtualPointer::Make(display ? display : "", &whyNot);
  if (!pointer) {
    std::fprintf(stderr, "%s\n", whyNot.c_str());
    return 1;
  }
  pointer->MoveTo(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
