#include "platform/x11_screen.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/x11_shm_pool.h"
#include "platform/xcb_handles.h"

namespace tlvr {

namespace {

// Sides longer than this are refused rather than allocated.
constexpr int64_t kMaxSide = 32768;

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

const xcb_visualtype_t* FindVisual(const xcb_screen_t* screen, xcb_visualid_t id) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == id) return visuals.data;
    }
  }
  return nullptr;
}

int BitsPerPixel(const xcb_setup_t* setup, uint8_t depth) {
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
       xcb_format_next(&formats)) {
    if (formats.data->depth == depth) return formats.data->bits_per_pixel;
  }
  return 0;
}

// Copies are made only from screens whose image data already is B, G, R, X
// in memory: 32 bits per pixel, least significant byte first, 8-bit masks.
bool CheckPixelFormat(const xcb_setup_t* setup, const xcb_screen_t* screen, std::string* error) {
  const int bits = BitsPerPixel(setup, screen->root_depth);
  const xcb_visualtype_t* visual = FindVisual(screen, screen->root_visual);
  const bool trueColor = visual != nullptr && (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                                               visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
  if (bits == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && trueColor &&
      visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF) {
    return true;
  }
  SetError(error, "unsupported screen format: depth " + std::to_string(screen->root_depth) + ", " +
                      std::to_string(bits) +
                      " bits per pixel (a 24- or 32-bit true-colour screen is needed)");
  return false;
}

bool ServerOffersShm(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (extension == nullptr || !extension->present) return false;
  XcbReply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
  return version != nullptr;
}

using Vector = uint32_t __attribute__((vector_size(16)));
constexpr uint32_t kOpaque = 0xFF000000u;  // the fourth byte of a pixel, as alpha 255

// Copies `pixels` 32-bit pixels, setting the fourth byte of each to 255: the
// server leaves it undefined (0 on usual servers), and players that read
// B, G, R, A would show such pixels as see-through. Four pixels at a time
// through a 16-byte vector: this runs over every byte of every frame, and at
// full HD a pixel-at-a-time loop costs a few times a plain memcpy.
void CopyPixelsOpaque(uint8_t* to, const uint8_t* from, size_t pixels) {
  const Vector opaque = {kOpaque, kOpaque, kOpaque, kOpaque};
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    Vector four;
    std::memcpy(&four, from + 4 * i, sizeof four);
    four |= opaque;
    std::memcpy(to + 4 * i, &four, sizeof four);
  }
  for (; i < pixels; ++i) {
    uint32_t one;
    std::memcpy(&one, from + 4 * i, 4);
    one |= kOpaque;
    std::memcpy(to + 4 * i, &one, 4);
  }
}

// Fills `pixels` 32-bit pixels with opaque black.
void FillOpaqueBlack(uint8_t* to, size_t pixels) {
  const Vector black = {kOpaque, kOpaque, kOpaque, kOpaque};
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) std::memcpy(to + 4 * i, &black, sizeof black);
  for (; i < pixels; ++i) std::memcpy(to + 4 * i, &kOpaque, 4);
}

// Fills `out` (the whole of `area`) from the image of `clip` (the part of
// `area` on the screen, top row first, `stride` bytes per row); the rest
// of `out` is opaque black.
void PlaceImage(const TRect& area, const TRect& clip, const uint8_t* image, size_t stride,
                Bitmap& out) {
  const auto rowPixels = static_cast<size_t>(out.Width());
  const auto left = static_cast<size_t>(clip.Left - area.Left);
  const auto inside = static_cast<size_t>(clip.Width());
  const size_t right = rowPixels - left - inside;
  for (int32_t y = 0; y < out.Height(); ++y) {
    uint8_t* row = out.RowFromTop(y);
    const int32_t screenY = area.Top + y;
    if (screenY < clip.Top || screenY >= clip.Bottom) {
      FillOpaqueBlack(row, rowPixels);
      continue;
    }
    FillOpaqueBlack(row, left);
    CopyPixelsOpaque(row + 4 * left, image + stride * static_cast<size_t>(screenY - clip.Top),
                     inside);
    FillOpaqueBlack(row + 4 * (left + inside), right);
  }
}

}  // namespace

struct X11Screen::Impl {
  XcbConnection connection;
  xcb_window_t root = 0;
  int width = 0;
  int height = 0;
  std::atomic<bool> useShm{false};
  std::unique_ptr<ShmPool> shm;  // declared after the connection: freed before it

  // An image of `clip` (inside the screen): top row first, 4 bytes per pixel.
  struct Image {
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    ShmPool::Lease lease;                   // holds the segment while it is read
    XcbReply<xcb_get_image_reply_t> reply;  // or the plain reply
  };
  bool GetShm(const TRect& clip, Image& image);
  bool GetPlain(const TRect& clip, Image& image);
};

bool X11Screen::Impl::GetShm(const TRect& clip, Image& image) {
  image.stride = static_cast<size_t>(clip.Width()) * 4;
  image.lease = shm->Acquire(image.stride * static_cast<size_t>(clip.Height()), nullptr);
  // No segment (out of shared memory): this copy goes the plain way.
  if (!image.lease) return GetPlain(clip, image);
  xcb_connection_t* c = connection.get();
  const auto cookie =
      xcb_shm_get_image(c, root, static_cast<int16_t>(clip.Left), static_cast<int16_t>(clip.Top),
                        static_cast<uint16_t>(clip.Width()), static_cast<uint16_t>(clip.Height()),
                        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, image.lease->Id(), 0);
  xcb_generic_error_t* rawError = nullptr;
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &rawError));
  XcbError error(rawError);
  if (!reply) return false;
  image.pixels = image.lease->Data();
  return true;
}

bool X11Screen::Impl::GetPlain(const TRect& clip, Image& image) {
  xcb_connection_t* c = connection.get();
  const auto cookie =
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(clip.Left),
                    static_cast<int16_t>(clip.Top), static_cast<uint16_t>(clip.Width()),
                    static_cast<uint16_t>(clip.Height()), ~0u);
  xcb_generic_error_t* rawError = nullptr;
  image.reply.reset(xcb_get_image_reply(c, cookie, &rawError));
  XcbError error(rawError);
  image.stride = static_cast<size_t>(clip.Width()) * 4;
  if (!image.reply || static_cast<size_t>(xcb_get_image_data_length(image.reply.get())) <
                          image.stride * static_cast<size_t>(clip.Height())) {
    return false;
  }
  image.pixels = xcb_get_image_data(image.reply.get());
  return true;
}

std::unique_ptr<X11Screen> X11Screen::Open(const char* display, std::string* error) {
  const char* name = display != nullptr ? display : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    SetError(error, "no X display: DISPLAY is not set");
    return nullptr;
  }
  int screenNumber = 0;
  XcbConnection connection = ConnectToX(name, &screenNumber);
  if (const int failure = xcb_connection_has_error(connection.get())) {
    SetError(error, std::string("cannot connect to X display ") + name + " (xcb error " +
                        std::to_string(failure) + ")");
    return nullptr;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  auto screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    SetError(error, std::string("X display ") + name + " has no such screen");
    return nullptr;
  }
  if (!CheckPixelFormat(setup, screens.data, error)) return nullptr;

  auto impl = std::make_unique<Impl>();
  impl->root = screens.data->root;
  impl->width = screens.data->width_in_pixels;
  impl->height = screens.data->height_in_pixels;
  impl->connection = std::move(connection);
  impl->shm = std::make_unique<ShmPool>(impl->connection.get());
  // A server that offers MIT-SHM may still not share memory with us (it runs
  // on another machine): try one small segment before relying on it.
  if (ServerOffersShm(impl->connection.get())) {
    impl->useShm = static_cast<bool>(impl->shm->Acquire(1, nullptr));
  }
  return std::unique_ptr<X11Screen>(new X11Screen(std::move(impl)));
}

X11Screen::X11Screen(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Screen::~X11Screen() = default;

bool X11Screen::UsesSharedMemory() const {
  return impl_->useShm;
}
int X11Screen::ScreenWidth() const {
  return impl_->width;
}
int X11Screen::ScreenHeight() const {
  return impl_->height;
}

void X11Screen::DisableSharedMemory() {
  impl_->useShm = false;
  impl_->shm->Clear();
}

CopyResult X11Screen::Copy(const TRect& area, Bitmap& out) {
  const int64_t width = int64_t{area.Right} - area.Left;
  const int64_t height = int64_t{area.Bottom} - area.Top;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    return CopyResult::Failure("the area's size is out of range");
  }
  if (xcb_connection_has_error(impl_->connection.get())) {
    return CopyResult::Lost("the connection to the X server was lost");
  }
  out.Resize(static_cast<int32_t>(width), static_cast<int32_t>(height), 32);

  const TRect clip{std::max(area.Left, 0), std::max(area.Top, 0),
                   std::min<int32_t>(area.Right, impl_->width),
                   std::min<int32_t>(area.Bottom, impl_->height)};
  if (clip.Width() <= 0 || clip.Height() <= 0) {
    FillOpaqueBlack(out.Bits(), out.ImageBytes() / 4);  // wholly off the screen
    return CopyResult::Ok();
  }
  Impl::Image image;
  const bool got = impl_->useShm ? impl_->GetShm(clip, image) : impl_->GetPlain(clip, image);
  if (!got) return CopyResult::Failure("the X server did not give the image");
  PlaceImage(area, clip, image.pixels, image.stride, out);
  return CopyResult::Ok();
}

}  // namespace tlvr
