#pragma once

#include <QRect>
#include <QRegion>

namespace tlvr {

// The shape of a window whose client area is `client` with `hole` cut out of
// it: everything the window shows except the see-through part. An empty or
// inverted hole cuts nothing.
QRegion SeeThroughMask(const QRect& client, const QRect& hole);

// How the window lets what lies beneath show through its see-through part,
// and lets clicks there reach the windows below.
enum class SeeThrough {
  // One window with the part cut out of its shape: the X server draws what
  // lies beneath and hands it the clicks. Plain X11.
  kShape,
  // The panel alone, with the frame as four border windows around an
  // inside that is no window at all. Needed under XWayland, where the
  // compositor hands every click on a window's rectangle to that window
  // whatever its shape, and draws the rectangle whole.
  kBorders,
};

// The way for this session: kBorders in a Wayland session, else kShape.
SeeThrough SeeThroughForSession();

}  // namespace tlvr
