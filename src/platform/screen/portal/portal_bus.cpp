#include "platform/screen/portal/portal_bus.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <string_view>

namespace tlvr {
namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string MessageOf(const GError* error, const char* otherwise = "unknown") {
  return error != nullptr ? error->message : otherwise;
}

void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
  auto* reply = static_cast<PortalReply*>(data);
  if (reply->arrived) return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &reply->response, &results);
  reply->results.reset(results);
  reply->arrived = true;
}

bool CheckResponse(const char* method, const PortalReply& reply, std::string* error) {
  if (reply.response == 0) return true;
  if (reply.response == 1) {
    SetError(error, "the screen cast was refused or its dialog was cancelled (" +
                        std::string(method) + ")");
  } else {
    SetError(error, "the desktop portal turned the screen cast down (" + std::string(method) +
                        " answered " + std::to_string(reply.response) + ")");
  }
  return false;
}

}  // namespace

void VariantUnref::operator()(GVariant* v) const {
  g_variant_unref(v);
}

PortalBus::PortalBus() : context_(g_main_context_new()) {}

PortalBus::~PortalBus() {
  if (connection_ != nullptr) {
    if (!session_.empty()) {
      // Closing ends the stream; an error here changes nothing for us.
      GVariant* answer = g_dbus_connection_call_sync(
          connection_, kBusName, session_.c_str(), "org.freedesktop.portal.Session", "Close",
          nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (answer != nullptr) g_variant_unref(answer);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_context_unref(context_);
}

bool PortalBus::Connect(std::string* error) {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (address != nullptr) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
  }
  ErrorPtr failure(raw);
  if (connection_ == nullptr) {
    SetError(error, "no D-Bus session bus: " + MessageOf(raw));
    return false;
  }
  // ":1.42" appears as "1_42" in the paths of our requests and sessions.
  for (const char* c = g_dbus_connection_get_unique_name(connection_) + 1; *c != '\0'; ++c) {
    senderPath_ += *c == '.' ? '_' : *c;
  }
  return true;
}

std::string PortalBus::NextToken() {
  return "telvrin" + std::to_string(::getpid()) + "_" + std::to_string(++tokens_);
}

bool PortalBus::UIntProperty(const char* interface, const char* name, uint32_t* value,
                             std::string* error) {
  GError* raw = nullptr;
  VariantPtr answer(g_dbus_connection_call_sync(
      connection_, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      10 * 1000, nullptr, &raw));
  ErrorPtr failure(raw);
  // "org.freedesktop.portal.ScreenCast" is the ScreenCast portal.
  const std::string_view full = interface;
  const std::string portal(full.substr(full.rfind('.') + 1));
  if (!answer) {
    SetError(error, "no " + portal + " desktop portal on the session bus: " + MessageOf(raw));
    return false;
  }
  VariantPtr inner;
  {
    GVariant* v = nullptr;
    g_variant_get(answer.get(), "(v)", &v);
    inner.reset(v);
  }
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
    SetError(error, "the " + portal + " portal's " + name + " is not a number");
    return false;
  }
  *value = g_variant_get_uint32(inner.get());
  return true;
}

// How often a wait looks at the cancel flag.
constexpr guint kCancelPollMs = 100;

bool PortalBus::Wait(const char* method, PortalReply& reply, int seconds, std::string* error) {
  bool timedOut = false;
  GSource* timer = g_timeout_source_new_seconds(seconds);
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(timer, context_);
  // Wakes the loop now and then, so that a raised cancel flag is seen while
  // the portal's dialog waits for the user.
  GSource* poll = g_timeout_source_new(kCancelPollMs);
  g_source_set_callback(
      poll, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(poll, context_);
  while (!reply.arrived && !timedOut && !Cancelled()) g_main_context_iteration(context_, TRUE);
  g_source_destroy(poll);
  g_source_unref(poll);
  g_source_destroy(timer);
  g_source_unref(timer);
  if (reply.arrived) return true;
  if (Cancelled()) {
    SetError(error, "choosing what to share was cancelled");
  } else {
    SetError(error, "the desktop portal did not answer " + std::string(method) + " within " +
                        std::to_string(seconds) + " s");
  }
  return false;
}

void PortalBus::CloseRequest(const char* path) {
  // Closing a request closes its dialog; an error here changes nothing.
  GVariant* answer = g_dbus_connection_call_sync(
      connection_, kBusName, path, "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (answer != nullptr) g_variant_unref(answer);
}

bool PortalBus::Request(const char* interface, const char* method, GVariant* args,
                        const std::string& token, int seconds, PortalReply& reply,
                        std::string* error) {
  const std::string path = std::string(kObjectPath) + "/request/" + senderPath_ + "/" + token;
  auto listen = [&](const char* at) {
    return g_dbus_connection_signal_subscribe(
        connection_, kBusName, "org.freedesktop.portal.Request", "Response", at, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &reply, nullptr);
  };
  const guint expected = listen(path.c_str());
  guint other = 0;
  GError* raw = nullptr;
  // The call itself only hands back the request's path, at once; the
  // answer comes later by signal.
  VariantPtr handle(g_dbus_connection_call_sync(connection_, kBusName, kObjectPath, interface,
                                                method, args, G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, 10 * 1000, nullptr, &raw));
  ErrorPtr failure(raw);
  bool ok = handle != nullptr;
  if (!ok) {
    SetError(error, std::string(method) + " failed: " + MessageOf(raw));
  } else {
    // Portals older than the handle_token convention pick a path of their own.
    const char* given = nullptr;
    g_variant_get(handle.get(), "(&o)", &given);
    if (path != given) other = listen(given);
    ok = Wait(method, reply, seconds, error);
    if (!ok) CloseRequest(given);
  }
  g_dbus_connection_signal_unsubscribe(connection_, expected);
  if (other != 0) g_dbus_connection_signal_unsubscribe(connection_, other);
  return ok && CheckResponse(method, reply, error);
}

int PortalBus::CallForFd(const char* interface, const char* method, GVariant* args, int seconds,
                         std::string* error) {
  GUnixFDList* fds = nullptr;
  GError* raw = nullptr;
  VariantPtr answer(g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, kBusName, kObjectPath, interface, method, args, G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, seconds * 1000, nullptr, &fds, nullptr, &raw));
  int fd = -1;
  if (answer && fds != nullptr) {
    gint32 index = -1;
    g_variant_get(answer.get(), "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, raw == nullptr ? &raw : nullptr);
  }
  if (fds != nullptr) g_object_unref(fds);
  ErrorPtr failure(raw);
  if (fd < 0) {
    SetError(error, MessageOf(raw, "no descriptor in the answer"));
  }
  return fd;
}

}  // namespace tlvr
