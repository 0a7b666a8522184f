#include "platform/screen/x11/x11_pointer.h"

#include <xcb/xfixes.h>

#include "platform/screen/x11/xcb_handles.h"

namespace tlvr {

std::unique_ptr<X11Pointer> X11Pointer::Start(xcb_connection_t* connection, xcb_window_t root,
                                              std::string* why) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (extension == nullptr || !extension->present) {
    if (why) *why = "the X server has no XFixes extension, which gives the pointer's image";
    return nullptr;
  }
  // XFixes answers nothing before its version is asked.
  XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      connection, xcb_xfixes_query_version(connection, 4, 0), nullptr));
  if (!version) {
    if (why) *why = "the X server did not answer XFixes' QueryVersion";
    return nullptr;
  }
  // From here on the server tells us each time the shown cursor changes.
  XcbError error(xcb_request_check(
      connection, xcb_xfixes_select_cursor_input_checked(
                      connection, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR)));
  if (error) {
    if (why)
      *why = "the X server refused to report cursor changes (X error " +
             std::to_string(error->error_code) + ")";
    return nullptr;
  }
  return std::unique_ptr<X11Pointer>(new X11Pointer(connection, root, extension->first_event));
}

X11Pointer::X11Pointer(xcb_connection_t* connection, xcb_window_t root, uint8_t firstEvent)
    : connection_(connection), root_(root), firstEvent_(firstEvent) {}

// Reads the events that came in: cursor notices tell the serial of the
// cursor now shown. Nothing else on this connection asks for events; what
// else comes (errors of requests nobody checks) is dropped.
void X11Pointer::TakeInNotices() {
  while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
    XcbReply<xcb_generic_event_t> event(raw);
    if ((event->response_type & 0x7F) == firstEvent_ + XCB_XFIXES_CURSOR_NOTIFY) {
      const auto* notice = reinterpret_cast<const xcb_xfixes_cursor_notify_event_t*>(raw);
      shownSerial_ = notice->cursor_serial;
    }
  }
}

bool X11Pointer::FetchImage(std::string* why) {
  xcb_generic_error_t* rawError = nullptr;
  XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(xcb_xfixes_get_cursor_image_reply(
      connection_, xcb_xfixes_get_cursor_image(connection_), &rawError));
  XcbError error(rawError);
  if (!reply) {
    if (why) *why = "the X server gave no cursor image";
    return false;
  }
  const auto count = static_cast<size_t>(reply->width) * reply->height;
  const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
  if (static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) < count) {
    if (why) *why = "the X server sent a short cursor image";
    return false;
  }
  image_.width = reply->width;
  image_.height = reply->height;
  image_.hotX = reply->xhot;
  image_.hotY = reply->yhot;
  image_.pixels.assign(pixels, pixels + count);
  imageSerial_ = reply->cursor_serial;
  // A notice that came before this fetch names this cursor or an older one.
  shownSerial_ = imageSerial_;
  haveImage_ = true;
  fetched_.fetch_add(1);
  return true;
}

xcb_query_pointer_cookie_t X11Pointer::Ask() {
  return xcb_query_pointer(connection_, root_);
}

void X11Pointer::Drop(xcb_query_pointer_cookie_t asked) {
  xcb_discard_reply(connection_, asked.sequence);
}

PointerImage X11Pointer::Take(xcb_query_pointer_cookie_t asked, std::string* why) {
  PointerImage now;
  {
    std::lock_guard lock(mutex_);
    TakeInNotices();
    if ((!haveImage_ || shownSerial_ != imageSerial_) && !FetchImage(why)) {
      Drop(asked);
      return {};
    }
    now = image_;
  }
  XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(connection_, asked, nullptr));
  if (!reply || !reply->same_screen) {
    if (why && !reply) *why = "the X server did not say where the pointer is";
    return {};
  }
  now.x = reply->root_x;
  now.y = reply->root_y;
  return now;
}

}  // namespace tlvr
