#pragma once

#include <cstdint>
#include <string>

#include "recording_table.h"

namespace tlvr::bench {

// A capture area's size; it lies at (kAreaLeft, kAreaTop) on the screen,
// 2 pixels inside the client area of a window at (4, 32) whose panel is as
// wide as the program's.
struct AreaSize {
  int32_t width = 0;
  int32_t height = 0;
  std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};
inline constexpr int32_t kAreaLeft = 6;
inline constexpr int32_t kAreaTop = 34;

// The largest area a screen of `screen`'s size leaves under a window just
// inside it: 1822 x 1040 on a 1920 x 1080 screen.
AreaSize LargestArea(const AreaSize& screen);

// How the movie is made: written while recording, or (the way before it)
// frame files only, the movie built from them at "Parar".
enum class Way { Live, FilesThenBuild };

struct RecordSetup {
  AreaSize area;
  bool compress = true;  // "Compactado": Xvid, otherwise uncompressed
  bool pointer = false;  // "Cursor": the frames show the mouse pointer
  int seconds = 10;
  Way way = Way::Live;
  std::string movie;
  // Just before "Parar", the movie's pages are pushed out of the page
  // cache (DropFromPageCache), as a long recording leaves them.
  bool coldMovie = false;
  // The recording stops early once the frame folder and the movie hold
  // this much, or half of what the disk had free less 4 GiB, if less.
  double diskCapGiB = 40;
};

// Records as the program does, on the X server in DISPLAY, from "Iniciar"
// to the summary at "Parar" (BuildMovie), in this process; the frame folder
// is the program's (beside this executable). Once per process: run it in a
// child (InChild).
RecordFigures RecordHere(const RecordSetup& setup);

}  // namespace tlvr::bench
