#include "support/x11_pattern.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/screen/x11/xcb_handles.h"

namespace tlvr::testing {

namespace {

// Waits until the server has handled every request sent so far.
void Sync(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

struct Size {
  int width = 0;
  int height = 0;
};

Size RootSize(xcb_connection_t* c, xcb_window_t root) {
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  if (!geometry) return {};
  return {geometry->width, geometry->height};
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

std::unique_ptr<X11Pattern> X11Pattern::Show(const TRect& area, uint32_t seed, std::string* error,
                                             const char* display) {
  if (const std::string reason = display ? "" : NoDisplayReason(); !reason.empty()) {
    if (error) *error = reason;
    return nullptr;
  }
  if (area.Width() <= 0 || area.Height() <= 0) {
    if (error) *error = "a pattern needs a non-empty area";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->connection = ConnectToX(display, nullptr);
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
    : impl_(std::move(impl)), area_(area) {}

int X11Pattern::ScreenWidth() const {
  return RootSize(impl_->connection.get(), impl_->screen->root).width;
}

int X11Pattern::ScreenHeight() const {
  return RootSize(impl_->connection.get(), impl_->screen->root).height;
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
  constexpr uint32_t kOpaque = 0xFF000000u;
  const Size screen = RootSize(impl_->connection.get(), impl_->screen->root);
  Bitmap expected(capture.Width(), capture.Height(), 32);
  for (int32_t y = 0; y < capture.Height(); ++y) {
    for (int32_t x = 0; x < capture.Width(); ++x) {
      const int32_t sx = capture.Left + x;
      const int32_t sy = capture.Top + y;
      const bool onScreen = sx >= 0 && sy >= 0 && sx < screen.width && sy < screen.height;
      expected.SetPixel(x, y,
                        kOpaque | (onScreen ? Colour(sx - area_.Left, sy - area_.Top, seed_) : 0));
    }
  }
  return expected;
}

std::unique_ptr<PrivateXServer> PrivateXServer::Start(const std::string& screen,
                                                      std::string* error) {
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (std::string missing = MissingProgram("Xvfb", "xvfb"); !missing.empty()) return fail(missing);
  int ends[2];
  if (pipe(ends) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  // Xvfb writes the display number it took to this pipe once it takes connections.
  const std::string fd = std::to_string(ends[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  std::string number;
  pollfd ready{ends[0], POLLIN, 0};
  char c = 0;
  // A loaded machine may take a while; a server that never answers fails the test.
  while (poll(&ready, 1, 30000) == 1 && read(ends[0], &c, 1) == 1 && c != '\n') number += c;
  close(ends[0]);
  if (pid < 0 || c != '\n' || number.empty()) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    return fail("Xvfb -screen 0 " + screen + " did not start");
  }
  return std::unique_ptr<PrivateXServer>(new PrivateXServer(pid, ":" + number));
}

PrivateXServer::~PrivateXServer() {
  Stop();
}

void PrivateXServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

std::string PrivateXServer::Resize(int width, int height) {
  // Xvfb's one output is called "screen"; with it off, --fb alone sets the
  // size, smaller or larger, up to the size the server started with.
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string command =
      "DISPLAY=" + display_ + " xrandr --output screen --off --fb " + size + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run xrandr";
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  if (status != 0) return "xrandr could not set the screen to " + size + ": " + output;
  return "";
}

std::string MissingProgram(const std::string& program, const std::string& package) {
  const std::string command = "command -v " + program + " > /dev/null 2>&1";
  if (std::system(command.c_str()) == 0) return "";
  return program + " is not installed (Debian package " + package + ")";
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
