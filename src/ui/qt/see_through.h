#pragma once

#include <QRect>
#include <QRegion>

namespace tlvr {

// The shape of a window whose client area is `client` with `hole` cut out of
// it: everything the window shows except the see-through part. An empty or
// inverted hole cuts nothing.
QRegion SeeThroughMask(const QRect& client, const QRect& hole);

// How the window lets what lies beneath show through its see-through part.
// Either way the part is cut out of the window's shape, so that clicks
// there reach the windows below.
enum class SeeThrough {
  // The shape alone: the X server draws what lies beneath. Plain X11, where
  // usually no compositor runs and a translucent window would show black.
  kShape,
  // The window's pixels there are fully transparent, and the compositor
  // blends them over what lies beneath. Needed under XWayland, where the
  // compositor draws the window's whole rectangle and ignores the shape.
  kTranslucent,
};

// The way for this session: kTranslucent in a Wayland session, else kShape.
SeeThrough SeeThroughForSession();

}  // namespace tlvr
