#pragma once

#include <spa/buffer/meta.h>
#include <spa/pod/builder.h>

#include <cstddef>

#include "platform/screen/source/pointer_image.h"

namespace tlvr {

// The stream parameter that asks for the mouse pointer beside each picture
// (SPA_META_Cursor), with room for a picture of up to 1024 pixels a side.
const spa_pod* PointerMeta(spa_pod_builder* b);

// The pointer picture of `bitmap`, which has `room` bytes from its start,
// into `pointer`; see the definition for what counts as no picture.
void ReadPointerPicture(const spa_meta_bitmap& bitmap, size_t room, PointerImage& pointer);

}  // namespace tlvr
