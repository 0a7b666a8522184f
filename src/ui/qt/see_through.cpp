/*
 * Builds the window's cut-out shape and picks the see-through method by session.
 */
#include "ui/qt/see_through.h"

#include "platform/screen/open_screen.h"

namespace tlvr {

QRegion SeeThroughMask(const QRect& client, const QRect& hole) {
  const QRegion whole(client);
  // A hole with no width or height is invalid too.
  if (!hole.isValid()) return whole;
  return whole.subtracted(QRegion(hole));
}

SeeThrough SeeThroughForSession() {
  return InWaylandSession() ? SeeThrough::kBorders : SeeThrough::kShape;
}

}  // namespace tlvr
