#pragma once

// The frame drawn as four border windows around an empty inside, with the
// panel of controls as a window of its own at its right: where each border
// window goes, which edges a press on it resizes, and the frame a resize
// leaves. Every figure is in the screen's own pixels. Plain C++: no
// toolkit's headers.

#include <array>

#include "ui/form_table.h"

namespace tlvr {

// How thick the border windows are: the black line along the inside, and
// the grip the user resizes the frame by, outside the line.
struct BorderSizes {
  int line = 0;
  int grip = 0;
};

enum class BorderSide { kTop, kBottom, kLeft, kRight };
inline constexpr std::array<BorderSide, 4> kBorderSides = {BorderSide::kTop, BorderSide::kBottom,
                                                           BorderSide::kLeft, BorderSide::kRight};

// The edges of the frame a drag moves.
enum FrameEdge : unsigned {
  kMovesLeft = 1u << 0,
  kMovesTop = 1u << 1,
  kMovesBottom = 1u << 2,
};

// The rectangle of the border window on `side` of the frame whose line's
// outer edge is `outer`. The right border is the line alone: the panel
// lies against it. The others carry the grip outside the line; the top and
// bottom ones reach over the left grip, so the four never overlap.
form::Rect BorderRect(BorderSide side, const form::Rect& outer, BorderSizes sizes);

// The part of the border window on `side` that is the black line, in the
// window's own pixels; the rest of it is grip.
form::Rect LineInBorder(BorderSide side, const form::Rect& outer, BorderSizes sizes);

// The edges a drag that starts at `x`, `y` (the window's own pixels) of the
// border window on `side` moves. Near the left end of the top and bottom
// borders it takes the left edge too, as a corner would.
unsigned EdgesAt(BorderSide side, int x, int y, const form::Rect& outer, BorderSizes sizes);

// The frame `start` after its `edges` were dragged by `dx`, `dy`. The
// right edge stays against the panel. No side gets shorter than `minimum`:
// a drag past that stops the moving edge there.
form::Rect Resized(const form::Rect& start, unsigned edges, int dx, int dy, int minimum);

}  // namespace tlvr
