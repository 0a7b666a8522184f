#include "ui/border_layout.h"

#include <algorithm>

namespace tlvr {

form::Rect BorderRect(BorderSide side, const form::Rect& o, BorderSizes s) {
  const int f = s.line, g = s.grip;
  switch (side) {
    case BorderSide::kTop:
      return {o.left - g, o.top - g, o.width + g, g + f};
    case BorderSide::kBottom:
      return {o.left - g, o.top + o.height - f, o.width + g, f + g};
    case BorderSide::kLeft:
      return {o.left - g, o.top + f, g + f, std::max(0, o.height - 2 * f)};
    case BorderSide::kRight:
      break;
  }
  return {o.left + o.width - f, o.top + f, f, std::max(0, o.height - 2 * f)};
}

form::Rect LineInBorder(BorderSide side, const form::Rect& o, BorderSizes s) {
  const form::Rect r = BorderRect(side, o, s);
  switch (side) {
    case BorderSide::kTop:
      return {s.grip, s.grip, o.width, s.line};
    case BorderSide::kBottom:
      return {s.grip, 0, o.width, s.line};
    case BorderSide::kLeft:
      return {s.grip, 0, s.line, r.height};
    case BorderSide::kRight:
      break;
  }
  return {0, 0, r.width, r.height};
}

unsigned EdgesAt(BorderSide side, int x, int, const form::Rect&, BorderSizes s) {
  // A corner is as long as two grips, so that it is easy to hit.
  const bool nearLeft = x < 2 * s.grip;
  switch (side) {
    case BorderSide::kTop:
      return kMovesTop | (nearLeft ? kMovesLeft : 0u);
    case BorderSide::kBottom:
      return kMovesBottom | (nearLeft ? kMovesLeft : 0u);
    case BorderSide::kLeft:
      return kMovesLeft;
    case BorderSide::kRight:
      break;
  }
  return 0;
}

form::Rect Resized(const form::Rect& start, unsigned edges, int dx, int dy, int minimum) {
  const int right = start.left + start.width;
  const int bottom = start.top + start.height;
  int left = start.left, top = start.top, newBottom = bottom;
  if (edges & kMovesLeft) left = std::min(start.left + dx, right - minimum);
  if (edges & kMovesTop) top = std::min(start.top + dy, bottom - minimum);
  if (edges & kMovesBottom) newBottom = std::max(bottom + dy, start.top + minimum);
  return {left, top, right - left, newBottom - top};
}

}  // namespace tlvr
