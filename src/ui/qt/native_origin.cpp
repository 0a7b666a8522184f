/*
 * Asks the X server in two round trips where a window's client area lies, and reports each failure
 * as an empty result so that the caller can choose a fallback.
 */
#include "ui/qt/native_origin.h"

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace tlvr {
namespace {

// xcb hands out replies allocated with malloc, owned by the caller, so free() releases them.
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

}  // namespace

std::optional<QPoint> NativeClientOrigin(const QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const QWindow* handle = window.windowHandle();
  if (x11 == nullptr || handle == nullptr) return std::nullopt;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(handle->winId());

  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
  if (!geometry) return std::nullopt;  // the window is gone; the caller falls back
  // The geometry's own x and y are relative to the parent, which may be a window manager's frame;
  // translating (0, 0) to the root gives the place on the screen.
  XcbReply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(
          connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr),
      &std::free);
  if (!origin) return std::nullopt;
  return QPoint(origin->dst_x, origin->dst_y);
}

}  // namespace tlvr
