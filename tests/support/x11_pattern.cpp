#include "support/x11_pattern.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/xcb_handles.h"

namespace tlvr::testing {

namespace {

// Waits until the server has handled every request sent so far.
void Sync(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

struct X11Pattern::Impl {
  XcbConnection connection;
  xcb_screen_t* screen = nullptr;
  xcb_pixmap_t pixmap = 0;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;

  // Paints pattern `seed` into the pixmap, in bands that fit one request.
  void Paint(const TRect& area, uint32_t seed) {
    xcb_connection_t* c = connection.get();
    const int32_t width = area.Width();
    const size_t requestBytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
    const int32_t band =
        std::max<int32_t>(1, static_cast<int32_t>((requestBytes - 64) / (width * 4)));
    std::vector<uint32_t> pixels;
    for (int32_t top = 0; top < area.Height(); top += band) {
      const int32_t rows = std::min(band, area.Height() - top);
      pixels.resize(static_cast<size_t>(width) * rows);
      for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < width; ++x) pixels[y * width + x] = Colour(x, top + y, seed);
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(rows), 0, static_cast<int16_t>(top), 0,
                    screen->root_depth, static_cast<uint32_t>(pixels.size() * 4),
                    reinterpret_cast<const uint8_t*>(pixels.data()));
    }
  }
};

uint32_t X11Pattern::Colour(int32_t dx, int32_t dy, uint32_t seed) {
  const uint32_t red = (static_cast<uint32_t>(dx) + seed * 37) & 0xFF;
  const uint32_t green = (static_cast<uint32_t>(dy) + seed * 59) & 0xFF;
  const uint32_t blue =
      (static_cast<uint32_t>(dx * 7) ^ static_cast<uint32_t>(dy * 13) ^ (seed * 101)) & 0xFF;
  return red << 16 | green << 8 | blue;
}

std::unique_ptr<X11Pattern> X11Pattern::Show(const TRect& area, uint32_t seed, std::string* error) {
  if (const std::string reason = NoDisplayReason(); !reason.empty()) {
    if (error) *error = reason;
    return nullptr;
  }
  if (area.Width() <= 0 || area.Height() <= 0) {
    if (error) *error = "a pattern needs a non-empty area";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->connection = ConnectToX(nullptr, nullptr);
  xcb_connection_t* c = impl->connection.get();
  if (xcb_connection_has_error(c)) {
    if (error) *error = "cannot connect to the X server";
    return nullptr;
  }
  impl->screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_screen_t* screen = impl->screen;
  const auto width = static_cast<uint16_t>(area.Width());
  const auto height = static_cast<uint16_t>(area.Height());

  impl->pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, impl->pixmap, screen->root, width, height);
  impl->gc = xcb_generate_id(c);
  xcb_create_gc(c, impl->gc, impl->pixmap, 0, nullptr);

  impl->window = xcb_generate_id(c);
  const uint32_t values[] = {impl->pixmap, 1};  // background pixmap, override-redirect
  xcb_create_window(c, XCB_COPY_FROM_PARENT, impl->window, screen->root,
                    static_cast<int16_t>(area.Left), static_cast<int16_t>(area.Top), width, height,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);

  std::unique_ptr<X11Pattern> pattern(new X11Pattern(std::move(impl), area));
  pattern->impl_->Paint(area, seed);
  pattern->seed_ = seed;
  xcb_map_window(c, pattern->impl_->window);
  Sync(c);
  return pattern;
}

X11Pattern::X11Pattern(std::unique_ptr<Impl> impl, const TRect& area)
    : impl_(std::move(impl)), area_(area) {
  screenWidth_ = impl_->screen->width_in_pixels;
  screenHeight_ = impl_->screen->height_in_pixels;
}

X11Pattern::~X11Pattern() {
  xcb_connection_t* c = impl_->connection.get();
  xcb_destroy_window(c, impl_->window);
  xcb_free_gc(c, impl_->gc);
  xcb_free_pixmap(c, impl_->pixmap);
  Sync(c);  // the window is gone before the next test looks at the screen
}

void X11Pattern::Redraw(uint32_t seed) {
  xcb_connection_t* c = impl_->connection.get();
  impl_->Paint(area_, seed);
  seed_ = seed;
  const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(c, impl_->window, XCB_CONFIG_WINDOW_STACK_MODE, above);
  xcb_clear_area(c, 0, impl_->window, 0, 0, 0, 0);  // repaint the background
  Sync(c);
}

Bitmap X11Pattern::Expected(const TRect& capture) const {
  Bitmap expected(capture.Width(), capture.Height(), 32);
  for (int32_t y = 0; y < capture.Height(); ++y) {
    for (int32_t x = 0; x < capture.Width(); ++x) {
      const int32_t sx = capture.Left + x;
      const int32_t sy = capture.Top + y;
      const bool onScreen = sx >= 0 && sy >= 0 && sx < screenWidth_ && sy < screenHeight_;
      expected.SetPixel(x, y, onScreen ? Colour(sx - area_.Left, sy - area_.Top, seed_) : 0);
    }
  }
  return expected;
}

std::string NoDisplayReason() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return "DISPLAY is not set: no X server to test with";
  XcbConnection connection = ConnectToX(nullptr, nullptr);
  if (xcb_connection_has_error(connection.get())) {
    return std::string("no X server answers on DISPLAY=") + display;
  }
  return "";
}

std::string BitmapDifference(const Bitmap& expected, const Bitmap& actual) {
  auto size = [](const Bitmap& b) {
    return std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + "x" +
           std::to_string(b.BitsPerPixel());
  };
  if (expected.Width() != actual.Width() || expected.Height() != actual.Height() ||
      expected.BitsPerPixel() != actual.BitsPerPixel()) {
    return "size " + size(actual) + ", expected " + size(expected);
  }
  const size_t bytesPerPixel = expected.BitsPerPixel() / 8;
  for (int32_t y = 0; y < expected.Height(); ++y) {
    for (int32_t x = 0; x < expected.Width(); ++x) {
      const uint8_t* e = expected.RowFromTop(y) + x * bytesPerPixel;
      const uint8_t* a = actual.RowFromTop(y) + x * bytesPerPixel;
      if (std::memcmp(e, a, 3) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel (%d, %d) is %02X%02X%02X, expected %02X%02X%02X", x,
                      y, a[2], a[1], a[0], e[2], e[1], e[0]);
        return text;
      }
    }
  }
  return "";
}

}  // namespace tlvr::testing
