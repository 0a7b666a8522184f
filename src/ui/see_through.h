#pragma once

#include <QRect>
#include <QRegion>

namespace tlvr {

// The shape of a window whose client area is `client` with `hole` cut out of
// it: everything the window shows except the see-through part. An empty or
// inverted hole cuts nothing.
QRegion SeeThroughMask(const QRect& client, const QRect& hole);

}  // namespace tlvr
