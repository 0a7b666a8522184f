// The mouse pointer as a PipeWire stream sends it beside its pictures
// (the portal's metadata cursor mode): the room asked for it, and its
// picture read into a PointerImage.
#include "platform/screen/portal/pipewire_pointer.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace tlvr {
namespace {

// The largest pointer picture taken, in pixels a side.
constexpr uint32_t kLargestPointer = 1024;

// Room for the pointer's place and a picture `side` pixels square.
constexpr int PointerMetaSize(uint32_t side) {
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + side * side * 4);
}

// One pixel of a pointer picture in `format` as 0xAARRGGBB; false for a
// format not taken.
bool PointerPixel(uint32_t format, const uint8_t* p, uint32_t* argb) {
  auto pack = [argb](uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    *argb = a << 24 | r << 16 | g << 8 | b;
    return true;
  };
  switch (format) {
    case SPA_VIDEO_FORMAT_RGBA:
      return pack(p[3], p[0], p[1], p[2]);
    case SPA_VIDEO_FORMAT_BGRA:
      return pack(p[3], p[2], p[1], p[0]);
    case SPA_VIDEO_FORMAT_ARGB:
      return pack(p[0], p[1], p[2], p[3]);
    case SPA_VIDEO_FORMAT_ABGR:
      return pack(p[0], p[3], p[2], p[1]);
    case SPA_VIDEO_FORMAT_RGBx:
      return pack(255, p[0], p[1], p[2]);
    case SPA_VIDEO_FORMAT_BGRx:
      return pack(255, p[2], p[1], p[0]);
    default:
      return false;
  }
}

}  // namespace

const spa_pod* PointerMeta(spa_pod_builder* b) {
  return static_cast<const spa_pod*>(
      spa_pod_builder_add_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                                 SPA_POD_CHOICE_RANGE_Int(PointerMetaSize(64), PointerMetaSize(1),
                                                          PointerMetaSize(kLargestPointer))));
}

// The pointer picture of `bitmap`, which has `room` bytes from its start,
// into `pointer` (its pixels premultiplied, as the desktops send them). An
// empty picture is an invisible pointer; so is one that does not fit its
// room or comes in a format not taken.
void ReadPointerPicture(const spa_meta_bitmap& bitmap, size_t room, PointerImage& pointer) {
  pointer.width = pointer.height = 0;
  pointer.pixels.clear();
  const uint32_t width = bitmap.size.width, height = bitmap.size.height;
  if (bitmap.offset < sizeof(spa_meta_bitmap) || width == 0 || height == 0 ||
      width > kLargestPointer || height > kLargestPointer) {
    return;
  }
  const size_t stride = bitmap.stride > 0 ? static_cast<size_t>(bitmap.stride) : width * 4;
  if (stride < width * 4 || bitmap.offset + stride * (height - 1) + width * 4 > room) return;
  const auto* rows = reinterpret_cast<const uint8_t*>(&bitmap) + bitmap.offset;
  pointer.pixels.resize(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (!PointerPixel(bitmap.format, rows + stride * y + 4 * x,
                        &pointer.pixels[static_cast<size_t>(y) * width + x])) {
        pointer.pixels.clear();
        return;
      }
    }
  }
  pointer.width = static_cast<int32_t>(width);
  pointer.height = static_cast<int32_t>(height);
}

}  // namespace tlvr
