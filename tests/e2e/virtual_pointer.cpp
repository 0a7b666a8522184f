// Puts the compositor's own pointer where a mouse would: a pointer device
// made inside the wlroots compositor of WAYLAND_DISPLAY, moved to X, Y of a
// layout WIDTH x HEIGHT pixels. xdotool moves only XWayland's pointer,
// which the compositor neither shows nor copies. Prints "ready" once the
// compositor took the move in, and keeps the device (and so the pointer on
// the screen) until its standard input closes or it is killed.
//
//   tlvr_virtual_pointer X Y WIDTH HEIGHT
//
// Meanwhile it does what its standard input asks, one command a line, and
// answers each with "ok" once the compositor took it in ("error" for a line
// it does not understand):
//
//   move X Y     the pointer to X, Y of the same layout
//   press        the left button down where the pointer is
//   release      the left button up where the pointer is
//   click X Y    move, press and release
//
// A drag is a move, a press, one move or more, and a release.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "support/virtual_pointer.h"

namespace {

// Does one command line; false when it is not one.
bool Do(const std::string& line, tlvr::testing::VirtualPointer& pointer, int width, int height) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  int x = 0;
  int y = 0;
  if (command == "move" || command == "click") {
    if (!(words >> x >> y)) return false;
  }
  std::string extra;
  if (words >> extra) return false;
  if (command == "move") {
    pointer.MoveTo(x, y, width, height);
  } else if (command == "click") {
    pointer.MoveTo(x, y, width, height);
    pointer.Press();
    pointer.Release();
  } else if (command == "press") {
    pointer.Press();
  } else if (command == "release") {
    pointer.Release();
  } else {
    return false;
  }
  return true;
}

}  // namespace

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
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  pointer->MoveTo(std::atoi(argv[1]), std::atoi(argv[2]), width, height);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (Do(line, *pointer, width, height)) {
      std::printf("ok\n");
    } else {
      std::fprintf(stderr, "not a command: %s\n", line.c_str());
      std::printf("error\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
