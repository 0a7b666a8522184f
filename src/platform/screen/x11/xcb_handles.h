#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tlvr {

// Owners for what XCB hands out: replies and errors are malloc'd and given
// back with free(); a connection is closed with xcb_disconnect().

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;
using XcbError = std::unique_ptr<xcb_generic_error_t, XcbFree>;

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Connects to display `name` (nullptr: $DISPLAY). A connection made right
// after another one of this process closed is sometimes hung up by the
// server at once (it still holds the old socket's number), so a stream
// error is retried a few times, 10 ms apart. Check the result with
// xcb_connection_has_error().
inline XcbConnection ConnectToX(const char* name, int* screen) {
  XcbConnection connection(xcb_connect(name, screen));
  for (int retry = 0; retry < 20 && xcb_connection_has_error(connection.get()) == XCB_CONN_ERROR;
       ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    connection.reset(xcb_connect(name, screen));
  }
  return connection;
}

}  // namespace tlvr
