/*
 * Sends requests about top-level windows to the X server over Qt's own xcb connection. Where Qt
 * has no such connection, placing falls back to Qt's logical pixels, setting the type does
 * nothing, and asking for a move returns false. xcb only queues requests, so a function that has
 * made its request flushes it at the end.
 */
#include "ui/qt/native_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace tlvr {
namespace {

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

}  // namespace

void PlaceNativeWindow(QWidget& window, const QRect& r) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const QWindow* handle = window.windowHandle();
  if (x11 == nullptr || handle == nullptr) {
    // At a ratio of 2, a rectangle at (100, 50) of 300 by 200 becomes (50, 25) of 150 by 100.
    const qreal ratio = window.devicePixelRatioF();
    window.setGeometry(QRectF(QPointF(r.topLeft()) / ratio, QSizeF(r.size()) / ratio).toRect());
    return;
  }
  xcb_connection_t* connection = x11->connection();
  const uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                        XCB_CONFIG_WINDOW_HEIGHT;
  // The values must stand in the order of the mask's bits: x, y, width, height. A negative place
  // keeps its bits through the cast and the server reads it as signed; a width or height of 0
  // would be refused as an error, hence the minimum of 1.
  const uint32_t values[] = {static_cast<uint32_t>(r.x()), static_cast<uint32_t>(r.y()),
                             static_cast<uint32_t>(std::max(1, r.width())),
                             static_cast<uint32_t>(std::max(1, r.height()))};
  xcb_configure_window(connection, static_cast<xcb_window_t>(handle->winId()), mask, values);
  xcb_flush(connection);
}

void SetUtilityWindowType(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* c = x11->connection();
  // Unlike the window handle, winId() creates the native window if there is none yet, so the type
  // can be set before the window is first shown.
  const auto id = static_cast<xcb_window_t>(window.winId());
  auto atom = [c](const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  };
  const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE");
  const xcb_atom_t utility = atom("_NET_WM_WINDOW_TYPE_UTILITY");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32, 1, &utility);
  xcb_flush(c);
}

bool AskWindowManagerToMove(QWidget& window, QPoint pointer) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const QWindow* handle = window.windowHandle();
  if (x11 == nullptr || handle == nullptr) return false;
  xcb_connection_t* c = x11->connection();
  const char name[] = "_NET_WM_MOVERESIZE";
  // The length leaves out the terminating null, which is not part of an atom's name.
  XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr), &std::free);
  if (!atom) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(handle->winId());
  message.type = atom->atom;
  message.data.data32[0] = static_cast<uint32_t>(pointer.x());
  message.data.data32[1] = static_cast<uint32_t>(pointer.y());
  message.data.data32[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
  message.data.data32[3] = 1;  // the left button
  message.data.data32[4] = 1;  // asked by an application
  // The window manager takes the pointer from here on.
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  // Sent to the root with these masks, the message reaches the window manager, which listens
  // there. The ungrab goes first on the same connection, since the grab a button press gives this
  // client would keep the window manager from grabbing the pointer.
  xcb_send_event(c, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  return true;
}

}  // namespace tlvr
