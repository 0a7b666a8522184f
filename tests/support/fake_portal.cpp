#include "support/fake_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace tlvr::testing {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// ":1.42" + token -> /org/freedesktop/portal/desktop/<kind>/1_42/<token>
std::string HandlePath(const char* kind, const char* sender, const char* token) {
  std::string path = std::string(kPath) + "/" + kind + "/";
  for (const char* c = sender + 1; *c != '\0'; ++c) path += *c == '.' ? '_' : *c;
  return path + "/" + token;
}

std::string Option(GVariant* options, const char* name) {
  const char* value = nullptr;
  return g_variant_lookup(options, name, "&s", &value) ? value : "";
}

int ConnectToPipeWire() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/pipewire-0", runtime);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct FakePortal::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  Grant grant;                                     // guarded by mutex
  std::vector<Monitor> others;                     // guarded by mutex
  bool placed = true;                              // guarded by mutex
  std::string receivedToken;                       // guarded by mutex
  int selectCalls = 0;                             // guarded by mutex
  int closedSessions = 0;                          // guarded by mutex
  int closedRequests = 0;                          // guarded by mutex
  bool receivedMultiple = false;                   // guarded by mutex
  uint32_t cursorModes = 1 | 2;                    // guarded by mutex
  uint32_t receivedCursorMode = 0;                 // guarded by mutex
  GDBusInterfaceInfo* sessionInterface = nullptr;  // set before serving
  GDBusInterfaceInfo* requestInterface = nullptr;  // set before serving

  ~Impl();
  void Run(std::promise<std::string>* started);
  void Call(GDBusMethodInvocation* invocation, const char* method, GVariant* parameters);
  void Respond(GDBusMethodInvocation* invocation, const char* token, uint32_t code,
               GVariant* results);
  GVariant* StartResults();
  void OfferSession(const std::string& path);
  void OfferRequest(GDBusMethodInvocation* invocation, const char* token);
};

FakePortal::Impl::~Impl() {
  if (thread.joinable()) {
    g_main_context_invoke(
        context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop);
    thread.join();
  }
  if (connection != nullptr) {
    // Released before the next stand-in asks for the name; a closed
    // connection's names are freed by the bus only some time later.
    GVariant* released = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (released != nullptr) g_variant_unref(released);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  if (sessionInterface != nullptr) g_dbus_interface_info_unref(sessionInterface);
  if (requestInterface != nullptr) g_dbus_interface_info_unref(requestInterface);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
}

// Replies with the request's path, then answers on it as a portal does.
void FakePortal::Impl::Respond(GDBusMethodInvocation* invocation, const char* token, uint32_t code,
                               GVariant* results) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  const std::string request = HandlePath("request", sender, token);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  g_dbus_connection_emit_signal(connection, sender, request.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", code, results), nullptr);
}

namespace {

void AddStream(GVariantBuilder& streams, uint32_t node, int32_t x, int32_t y, int32_t width,
               int32_t height, bool placed) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  if (placed) g_variant_builder_add(&properties, "{sv}", "position", g_variant_new("(ii)", x, y));
  g_variant_builder_add(&properties, "{sv}", "size", g_variant_new("(ii)", width, height));
  g_variant_builder_add(&properties, "{sv}", "source_type", g_variant_new_uint32(1));
  g_variant_builder_add(&streams, "(ua{sv})", node, &properties);
}

}  // namespace

GVariant* FakePortal::Impl::StartResults() {
  std::lock_guard lock(mutex);
  GVariantBuilder streams;
  g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
  AddStream(streams, grant.node, grant.x, grant.y, grant.width, grant.height, placed);
  for (const Monitor& m : others) AddStream(streams, m.node, m.x, m.y, m.width, m.height, true);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
  if (!grant.issueToken.empty()) {
    g_variant_builder_add(&results, "{sv}", "restore_token",
                          g_variant_new_string(grant.issueToken.c_str()));
  }
  return g_variant_builder_end(&results);
}

void FakePortal::Impl::Call(GDBusMethodInvocation* invocation, const char* method,
                            GVariant* parameters) {
  GVariantBuilder empty;
  g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
  const gsize last = g_variant_n_children(parameters) - 1;
  GVariant* options = g_variant_get_child_value(parameters, last);
  const std::string token = Option(options, "handle_token");
  if (std::strcmp(method, "CreateSession") == 0) {
    const std::string session =
        HandlePath("session", g_dbus_method_invocation_get_sender(invocation),
                   Option(options, "session_handle_token").c_str());
    g_variant_builder_add(&empty, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    OfferSession(session);
    Respond(invocation, token.c_str(), 0, g_variant_builder_end(&empty));
  } else if (std::strcmp(method, "SelectSources") == 0) {
    {
      std::lock_guard lock(mutex);
      receivedToken = Option(options, "restore_token");
      gboolean multiple = FALSE;
      receivedMultiple = g_variant_lookup(options, "multiple", "b", &multiple) && multiple;
      receivedCursorMode = 0;
      g_variant_lookup(options, "cursor_mode", "u", &receivedCursorMode);
      ++selectCalls;
    }
    Respond(invocation, token.c_str(), 0, g_variant_builder_end(&empty));
  } else if (std::strcmp(method, "Start") == 0) {
    uint32_t code;
    {
      std::lock_guard lock(mutex);
      code = grant.startResponse;
    }
    if (code == kNeverAnswers) {
      OfferRequest(invocation, token.c_str());
    } else {
      Respond(invocation, token.c_str(), code,
              code == 0 ? StartResults() : g_variant_builder_end(&empty));
    }
  } else {  // OpenPipeWireRemote
    const int fd = ConnectToPipeWire();
    if (fd < 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                 "no PipeWire daemon to connect to");
    } else {
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                              fds);
      g_object_unref(fds);
    }
  }
  g_variant_builder_clear(&empty);  // after _end() it is all zeros, and this does nothing
  g_variant_unref(options);
}

namespace {

void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<FakePortal::Impl*>(data)->Call(invocation, method, parameters);
}

GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                     GError**, gpointer data) {
  if (std::strcmp(name, "AvailableSourceTypes") == 0) return g_variant_new_uint32(1 | 2);
  if (std::strcmp(name, "AvailableCursorModes") == 0) {
    auto* portal = static_cast<FakePortal::Impl*>(data);
    std::lock_guard lock(portal->mutex);
    return g_variant_new_uint32(portal->cursorModes);
  }
  return g_variant_new_uint32(4);  // version
}

const GDBusInterfaceVTable kVTable = {OnMethod, OnProperty, nullptr, {}};

void OnSessionMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* portal = static_cast<FakePortal::Impl*>(data);
  {
    std::lock_guard lock(portal->mutex);
    ++portal->closedSessions;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kSessionVTable = {OnSessionMethod, nullptr, nullptr, {}};

void OnRequestMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* portal = static_cast<FakePortal::Impl*>(data);
  {
    std::lock_guard lock(portal->mutex);
    ++portal->closedRequests;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kRequestVTable = {OnRequestMethod, nullptr, nullptr, {}};

}  // namespace

// Replies with the request's path and leaves it open, as a portal does
// while its dialog waits: Close is served there, and no answer comes.
void FakePortal::Impl::OfferRequest(GDBusMethodInvocation* invocation, const char* token) {
  const std::string request =
      HandlePath("request", g_dbus_method_invocation_get_sender(invocation), token);
  g_dbus_connection_register_object(connection, request.c_str(), requestInterface, &kRequestVTable,
                                    this, nullptr, nullptr);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
}

// Serves Close on the session's object, as a portal does until the session
// ends; the object goes away with the connection.
void FakePortal::Impl::OfferSession(const std::string& path) {
  g_dbus_connection_register_object(connection, path.c_str(), sessionInterface, &kSessionVTable,
                                    this, nullptr, nullptr);
}

// Owns the name on the thread's own context, says how that went, and serves
// until the destructor quits the loop.
void FakePortal::Impl::Run(std::promise<std::string>* started) {
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (connection != nullptr) {
    g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &kVTable, this,
                                      nullptr, &error);
  }
  sessionInterface = g_dbus_interface_info_ref(node->interfaces[1]);
  requestInterface = g_dbus_interface_info_ref(node->interfaces[2]);
  g_dbus_node_info_unref(node);
  GVariant* owned = nullptr;
  if (error == nullptr) {
    owned = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* no queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  }
  uint32_t answer = 0;
  if (owned != nullptr) {
    g_variant_get(owned, "(u)", &answer);
    g_variant_unref(owned);
  }
  std::string why = error != nullptr ? error->message
                    : answer != 1    ? "org.freedesktop.portal.Desktop is taken"
                                     : "";
  if (error != nullptr) g_error_free(error);
  const bool serving = why.empty();
  started->set_value(why);
  if (serving) g_main_loop_run(loop);
  g_main_context_pop_thread_default(context);
}

std::unique_ptr<FakePortal> FakePortal::Start(std::string* error) {
  auto impl = std::make_unique<Impl>();
  std::promise<std::string> started;
  std::future<std::string> outcome = started.get_future();
  impl->thread = std::thread([&impl = *impl, &started] { impl.Run(&started); });
  const std::string why = outcome.get();
  if (!why.empty()) {
    if (error != nullptr) *error = why;
    return nullptr;
  }
  return std::unique_ptr<FakePortal>(new FakePortal(std::move(impl)));
}

FakePortal::FakePortal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakePortal::~FakePortal() = default;

void FakePortal::SetGrant(const Grant& grant) {
  std::lock_guard lock(impl_->mutex);
  impl_->grant = grant;
  impl_->others.clear();
  impl_->placed = true;
}

void FakePortal::ShareAlso(std::vector<Monitor> others) {
  std::lock_guard lock(impl_->mutex);
  impl_->others = std::move(others);
}

void FakePortal::LeavePositionOut() {
  std::lock_guard lock(impl_->mutex);
  impl_->placed = false;
}

std::string FakePortal::ReceivedToken() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->receivedToken;
}

int FakePortal::ClosedSessions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closedSessions;
}

int FakePortal::ClosedRequests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closedRequests;
}

bool FakePortal::ReceivedMultiple() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->receivedMultiple;
}

void FakePortal::OfferCursorModes(uint32_t modes) {
  std::lock_guard lock(impl_->mutex);
  impl_->cursorModes = modes;
}

uint32_t FakePortal::ReceivedCursorMode() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->receivedCursorMode;
}

int FakePortal::SelectCalls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->selectCalls;
}

}  // namespace tlvr::testing
