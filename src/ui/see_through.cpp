#include "ui/see_through.h"

namespace tlvr {

QRegion SeeThroughMask(const QRect& client, const QRect& hole) {
  const QRegion whole(client);
  if (!hole.isValid()) return whole;
  return whole.subtracted(QRegion(hole));
}

}  // namespace tlvr
