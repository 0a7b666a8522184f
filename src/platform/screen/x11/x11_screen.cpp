#include "platform/screen/x11/x11_screen.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "platform/image/opaque_pixels.h"
#include "platform/screen/source/place_image.h"
#include "platform/screen/x11/x11_pointer.h"
#include "platform/screen/x11/x11_shm_pool.h"
#include "platform/screen/x11/xcb_handles.h"

namespace tlvr {

namespace {

// Sides longer than this are refused rather than allocated.
constexpr int64_t kMaxSide = 32768;

// MIT-SHM failures in a row after which a connection stops using it. One
// failure may be passing (a segment lost to a race); several mean this
// server will not share memory with us.
constexpr int kShmFailuresBeforeOff = 3;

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

const char* VisualClassName(const xcb_visualtype_t* visual) {
  if (visual == nullptr) return "unknown";
  switch (visual->_class) {
    case XCB_VISUAL_CLASS_STATIC_GRAY:
      return "StaticGray";
    case XCB_VISUAL_CLASS_GRAY_SCALE:
      return "GrayScale";
    case XCB_VISUAL_CLASS_STATIC_COLOR:
      return "StaticColor";
    case XCB_VISUAL_CLASS_PSEUDO_COLOR:
      return "PseudoColor";
    case XCB_VISUAL_CLASS_TRUE_COLOR:
      return "TrueColor";
    case XCB_VISUAL_CLASS_DIRECT_COLOR:
      return "DirectColor";
    default:
      return "unknown";
  }
}

// Copies are made only from screens whose image data already is B, G, R, X
// in memory: 32 bits per pixel, least significant byte first, 8-bit masks.
bool CheckPixelFormat(const xcb_setup_t* setup, const xcb_screen_t* screen, const char* display,
                      std::string* error) {
  const int bits = BitsPerPixel(setup, screen->root_depth);
  const xcb_visualtype_t* visual = FindVisual(screen, screen->root_visual);
  const bool trueColor = visual != nullptr && (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                                               visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
  const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  if (bits == 32 && lsbFirst && trueColor && visual->red_mask == 0xFF0000 &&
      visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF) {
    return true;
  }
  std::string what = "depth " + std::to_string(screen->root_depth) + ", " + std::to_string(bits) +
                     " bits per pixel, " + VisualClassName(visual);
  if (!lsbFirst) what += ", most significant byte first";
  SetError(error, std::string("X display ") + display + " shows " +
                      std::to_string(screen->root_depth) + "-bit colour (" + what +
                      "); only 24- and 32-bit true-colour screens can be recorded");
  return false;
}

bool ServerOffersShm(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (extension == nullptr || !extension->present) return false;
  XcbReply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
  return version != nullptr;
}

std::string ConnectionLost(int code) {
  return "the connection to the X server was lost (xcb error " + std::to_string(code) + ")";
}

// "BadMatch (X error 8)": core errors by name, MIT-SHM's bad segment too.
std::string ErrorText(const xcb_generic_error_t& error, uint8_t shmFirstError) {
  static const char* const kCore[] = {
      nullptr,     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  const uint8_t code = error.error_code;
  std::string name = "an error";
  if (code >= 1 && code < std::size(kCore)) {
    name = kCore[code];
  } else if (shmFirstError != 0 && code == shmFirstError + XCB_SHM_BAD_SEG) {
    name = "BadShmSeg";
  }
  return name + " (X error " + std::to_string(code) + ")";
}

std::string Describe(const char* request, const TRect& clip) {
  return std::string(request) + " of " + std::to_string(clip.Width()) + " x " +
         std::to_string(clip.Height()) + " at (" + std::to_string(clip.Left) + ", " +
         std::to_string(clip.Top) + ")";
}

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// Both sides in one word, so that threads see them change together.
uint32_t Pack(ScreenSize size) {
  return static_cast<uint32_t>(size.width) << 16 | static_cast<uint32_t>(size.height);
}
ScreenSize Unpack(uint32_t packed) {
  return {static_cast<int>(packed >> 16), static_cast<int>(packed & 0xFFFF)};
}

bool Inside(const TRect& area, ScreenSize size) {
  return area.Left >= 0 && area.Top >= 0 && area.Right <= size.width && area.Bottom <= size.height;
}

// What one request to the server came to.
struct Fetch {
  enum class Outcome {
    Got,
    OffScreen,  // the server says the area leaves its screen
    Failed,
    Lost,  // the connection is gone
  };
  Outcome outcome = Outcome::Got;
  std::string reason;
};

CopyResult ToResult(Fetch fetched) {
  switch (fetched.outcome) {
    case Fetch::Outcome::Got:
      return CopyResult::Ok();
    case Fetch::Outcome::Lost:
      return CopyResult::Lost(std::move(fetched.reason));
    default:
      return CopyResult::Failure(std::move(fetched.reason));
  }
}

}  // namespace

struct X11Screen::Impl {
  XcbConnection connection;
  xcb_window_t root = 0;
  std::atomic<uint32_t> size{0};  // Pack()ed, as last seen
  std::atomic<bool> useShm{false};
  std::atomic<int> shmFailuresInARow{0};
  std::atomic<bool> breakShm{false};
  uint8_t shmFirstError = 0;     // MIT-SHM's first error code, to name its errors
  std::unique_ptr<ShmPool> shm;  // declared after the connection: freed before it
  // Made at the first ShowPointer(true); set while no copy runs.
  std::unique_ptr<X11Pointer> pointer;
  std::atomic<bool> showPointer{false};

  // An image of `clip` (inside the screen): top row first, 4 bytes per pixel.
  struct Image {
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    ShmPool::Lease lease;                   // holds the segment while it is read
    XcbReply<xcb_get_image_reply_t> reply;  // or the plain reply
  };

  // Copy(), drawing `pointer` over the area when it is given.
  CopyResult CopyDrawing(const TRect& area, Bitmap& out, X11Pointer* pointer);
  Fetch ReadSize(ScreenSize& read);
  Fetch CopyOnce(const TRect& area, ScreenSize screen, Bitmap& out);
  Fetch GetImage(const TRect& clip, Image& image);
  Fetch GetShm(const TRect& clip, Image& image);
  Fetch GetPlain(const TRect& clip, Image& image);
  Fetch Refused(const std::string& request, const xcb_generic_error_t* error) const;
  void NoteShmFailure();
};

// What a request that brought no reply came to: the server's error, or the
// end of the connection (XCB gives neither reply nor error then).
Fetch X11Screen::Impl::Refused(const std::string& request, const xcb_generic_error_t* error) const {
  if (error == nullptr) {
    const int lost = xcb_connection_has_error(connection.get());
    if (lost) return {Fetch::Outcome::Lost, ConnectionLost(lost)};
    return {Fetch::Outcome::Failed, "the X server gave no answer to " + request};
  }
  const auto outcome =
      error->error_code == XCB_MATCH ? Fetch::Outcome::OffScreen : Fetch::Outcome::Failed;
  return {outcome, "the X server refused " + request + ": " + ErrorText(*error, shmFirstError)};
}

Fetch X11Screen::Impl::ReadSize(ScreenSize& read) {
  xcb_connection_t* c = connection.get();
  xcb_generic_error_t* rawError = nullptr;
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, root), &rawError));
  XcbError error(rawError);
  if (!geometry) return Refused("GetGeometry of the root window", error.get());
  read = {geometry->width, geometry->height};
  size = Pack(read);
  return {};
}

Fetch X11Screen::Impl::CopyOnce(const TRect& area, ScreenSize screen, Bitmap& out) {
  const TRect clip{std::max(area.Left, 0), std::max(area.Top, 0),
                   std::min<int32_t>(area.Right, screen.width),
                   std::min<int32_t>(area.Bottom, screen.height)};
  if (clip.Width() <= 0 || clip.Height() <= 0) {
    FillOpaqueBlack(out.Bits(), out.ImageBytes() / 4);  // wholly off the screen
    return {};
  }
  Image image;
  Fetch fetched = GetImage(clip, image);
  if (fetched.outcome == Fetch::Outcome::Got) {
    PlaceOpaqueImage(area, clip, image.pixels, image.stride, out);
  }
  return fetched;
}

Fetch X11Screen::Impl::GetImage(const TRect& clip, Image& image) {
  if (!useShm) return GetPlain(clip, image);
  Fetch shared = GetShm(clip, image);
  // An area off the screen or a lost connection is not MIT-SHM's doing.
  if (shared.outcome != Fetch::Outcome::Failed) {
    if (shared.outcome == Fetch::Outcome::Got) shmFailuresInARow = 0;
    return shared;
  }
  NoteShmFailure();
  // The plain request gives the same image: the frame is not lost.
  Fetch plain = GetPlain(clip, image);
  if (plain.outcome == Fetch::Outcome::Failed) plain.reason += "; before it, " + shared.reason;
  return plain;
}

void X11Screen::Impl::NoteShmFailure() {
  if (shmFailuresInARow.fetch_add(1) + 1 >= kShmFailuresBeforeOff && useShm.exchange(false)) {
    shm->Clear();
  }
}

Fetch X11Screen::Impl::GetShm(const TRect& clip, Image& image) {
  image.stride = static_cast<size_t>(clip.Width()) * 4;
  const size_t bytes = image.stride * static_cast<size_t>(clip.Height());
  std::string why;
  image.lease = shm->Acquire(bytes, &why);
  if (!image.lease) return {Fetch::Outcome::Failed, "no shared memory for the image: " + why};
  xcb_connection_t* c = connection.get();
  if (breakShm) xcb_shm_detach(c, image.lease->Id());
  const auto cookie =
      xcb_shm_get_image(c, root, static_cast<int16_t>(clip.Left), static_cast<int16_t>(clip.Top),
                        static_cast<uint16_t>(clip.Width()), static_cast<uint16_t>(clip.Height()),
                        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, image.lease->Id(), 0);
  xcb_generic_error_t* rawError = nullptr;
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &rawError));
  XcbError error(rawError);
  if (!reply) {
    Fetch refused = Refused(Describe("MIT-SHM GetImage", clip), error.get());
    // A segment the server would not write into is not kept for later copies.
    if (refused.outcome == Fetch::Outcome::Failed) image.lease.Discard();
    return refused;
  }
  if (reply->size < bytes) {
    return {Fetch::Outcome::Failed, "the X server wrote " + std::to_string(reply->size) + " of " +
                                        std::to_string(bytes) + " bytes for " +
                                        Describe("MIT-SHM GetImage", clip)};
  }
  image.pixels = image.lease->Data();
  return {};
}

Fetch X11Screen::Impl::GetPlain(const TRect& clip, Image& image) {
  xcb_connection_t* c = connection.get();
  const auto cookie =
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(clip.Left),
                    static_cast<int16_t>(clip.Top), static_cast<uint16_t>(clip.Width()),
                    static_cast<uint16_t>(clip.Height()), ~0u);
  xcb_generic_error_t* rawError = nullptr;
  image.reply.reset(xcb_get_image_reply(c, cookie, &rawError));
  XcbError error(rawError);
  if (!image.reply) return Refused(Describe("GetImage", clip), error.get());
  image.stride = static_cast<size_t>(clip.Width()) * 4;
  const size_t bytes = image.stride * static_cast<size_t>(clip.Height());
  const auto length = static_cast<size_t>(xcb_get_image_data_length(image.reply.get()));
  if (length < bytes) {
    return {Fetch::Outcome::Failed, "the X server sent " + std::to_string(length) + " of " +
                                        std::to_string(bytes) + " bytes for " +
                                        Describe("GetImage", clip)};
  }
  image.pixels = xcb_get_image_data(image.reply.get());
  return {};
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
  if (!CheckPixelFormat(setup, screens.data, name, error)) return nullptr;

  auto impl = std::make_unique<Impl>();
  impl->root = screens.data->root;
  impl->size = Pack({screens.data->width_in_pixels, screens.data->height_in_pixels});
  impl->connection = std::move(connection);
  impl->shm = std::make_unique<ShmPool>(impl->connection.get());
  // A server that offers MIT-SHM may still not share memory with us (it runs
  // on another machine): try one small segment before relying on it.
  if (ServerOffersShm(impl->connection.get())) {
    impl->shmFirstError = xcb_get_extension_data(impl->connection.get(), &xcb_shm_id)->first_error;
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
  return Unpack(impl_->size).width;
}
int X11Screen::ScreenHeight() const {
  return Unpack(impl_->size).height;
}

void X11Screen::DisableSharedMemory() {
  impl_->useShm = false;
  impl_->shm->Clear();
}

void X11Screen::BreakSharedMemory(bool broken) {
  impl_->breakShm = broken;
}

CopyResult X11Screen::Copy(const TRect& area, Bitmap& out) {
  return impl_->CopyDrawing(area, out, impl_->showPointer.load() ? impl_->pointer.get() : nullptr);
}

CopyResult X11Screen::CopyWithoutPointer(const TRect& area, Bitmap& out) {
  return impl_->CopyDrawing(area, out, nullptr);
}

CopyResult X11Screen::Impl::CopyDrawing(const TRect& area, Bitmap& out, X11Pointer* pointer) {
  if (std::string problem = AreaProblem(area, kMaxSide); !problem.empty()) {
    return CopyResult::Failure(std::move(problem));
  }
  if (const int lost = xcb_connection_has_error(connection.get())) {
    return CopyResult::Lost(ConnectionLost(lost));
  }
  out.Resize(area.Width(), area.Height(), 32);

  // Where the pointer is comes back while the image is made.
  std::optional<xcb_query_pointer_cookie_t> asked;
  if (pointer != nullptr) asked = pointer->Ask();

  ScreenSize screen = Unpack(size);
  Fetch fetched;
  // What lies past the edge last seen is blackened only once the server has
  // said where the edge is now: a grown screen shows something there.
  if (!Inside(area, screen)) fetched = ReadSize(screen);
  if (fetched.outcome == Fetch::Outcome::Got) fetched = CopyOnce(area, screen, out);
  // The server refuses areas that leave its screen: it shrank since the size
  // was last read. Copy once more with its size now.
  if (fetched.outcome == Fetch::Outcome::OffScreen) {
    fetched = ReadSize(screen);
    if (fetched.outcome == Fetch::Outcome::Got) fetched = CopyOnce(area, screen, out);
  }
  if (asked && fetched.outcome == Fetch::Outcome::Got) {
    // A pointer that cannot be had this time leaves this frame without it.
    DrawPointer(pointer->Take(*asked), area, out);
  } else if (asked) {
    pointer->Drop(*asked);
  }
  return ToResult(std::move(fetched));
}

PointerAnswer X11Screen::ShowPointer(bool show) {
  if (show && !impl_->pointer) {
    std::string why;
    impl_->pointer = X11Pointer::Start(impl_->connection.get(), impl_->root, &why);
    if (!impl_->pointer) return PointerAnswer::Cannot(why);
  }
  impl_->showPointer = show;
  return PointerAnswer::Ok();
}

uint64_t X11Screen::PointerImagesFetched() const {
  return impl_->pointer ? impl_->pointer->ImagesFetched() : 0;
}

}  // namespace tlvr
