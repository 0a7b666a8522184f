#include "ui/qt/window_manager_release.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace tlvr {
namespace {

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

}  // namespace

bool ReleasedByWindowManager(const QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const QWindow* handle = window.windowHandle();
  if (x11 == nullptr || handle == nullptr) return true;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(handle->winId());
  XcbReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr), &std::free);
  // No answer: the window is gone, and its frame with it.
  return !tree || tree->parent == tree->root;
}

bool CompositingManagerRunning() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return true;  // not X11: assume the worst
  xcb_connection_t* connection = x11->connection();
  // The first X screen: the only one Xwayland and today's X servers have.
  const std::string name = "_NET_WM_CM_S0";
  XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
          nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                    nullptr),
      &std::free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace tlvr
