#include "ui/qt/window_manager_release.h"

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace tlvr {

bool ReleasedByWindowManager(const QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const QWindow* handle = window.windowHandle();
  if (x11 == nullptr || handle == nullptr) return true;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(handle->winId());
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr), &std::free);
  // No answer: the window is gone, and its frame with it.
  return !tree || tree->parent == tree->root;
}

}  // namespace tlvr
