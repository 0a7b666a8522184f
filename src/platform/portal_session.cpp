/*
 * Negotiates a monitor stream with the desktop's ScreenCast portal over a private D-Bus
 * connection, ending with a PipeWire descriptor and the stream's node, position and size. Open()
 * runs the steps in order, since each builds on the ones before, and stops at the first failure.
 * CreateSession, SelectSources and Start answer by signal: Request() subscribes and calls, then
 * Wait() iterates the bus's own main context until OnResponse() fills the Reply. The portal
 * session lives as long as its Bus, whose destructor closes it. A restore token is carried from
 * one run to the next in a file.
 */
#include "platform/portal_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/files.h"

namespace tlvr {
namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// Steps that show nothing answer at once; the steps that may show the
// permission dialog wait for the user.
constexpr int kQuickStepSeconds = 10;
constexpr int kDialogStepSeconds = 300;

// Option values sent by SelectSources(); the two cursor values are also bits tested against what
// the portal offers.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
// persist_mode and restore_token came with this version of the interface.
constexpr uint32_t kPersistVersion = 4;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A null `error` means the caller does not want the reason.
void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// A request's answer, filled by the Response signal.
struct Reply {
  bool arrived = false;
  // Starts as a refusal, so a reply that was never filled cannot pass CheckResponse(), which
  // accepts only 0.
  uint32_t response = 2;
  VariantPtr results;
};

// Runs inside Wait()'s iteration of the context. `data` is a Reply on the stack of the method that
// made the request, so the subscription must end before that method returns.
void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
  auto* reply = static_cast<Reply*>(data);
  // Request() may listen on two paths with the same reply; the first answer stands.
  if (reply->arrived) return;
  GVariant* results = nullptr;
  // The '@' hands out a reference of its own to the dictionary, which `reply` then owns.
  g_variant_get(parameters, "(u@a{sv})", &reply->response, &results);
  reply->results.reset(results);
  reply->arrived = true;
}

// Turns the portal's code into success or a message: 0 passes, 1 is reported as refused or
// cancelled, and another number is quoted, so 2 from Start ends in "(Start answered 2)".
bool CheckResponse(const char* method, const Reply& reply, std::string* error) {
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

// A missing or unreadable file gives an empty token, which SelectSources() then leaves out of its
// options.
std::string ReadToken(const std::string& path) {
  std::ifstream in(path);
  std::string token;
  std::getline(in, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  return token;
}

// Writes the token readable by its owner only, replacing the old one whole.
// A token that cannot be kept only means the dialog appears again next time,
// so failures are not reported.
void KeepToken(const std::string& path, const std::string& token) {
  if (path.empty() || token.empty()) return;
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!ForceDirectories(folder)) return;
  // Kept in the same folder as the real file, so rename() stays on one file system and can swap it
  // in a single step.
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = token + "\n";
  // The mode passed to open() counts only when the file is created. fchmod also narrows a leftover
  // file from an earlier run, before the token is written into it.
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  // A short write counts as a failure, so part of a token never replaces the old file.
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

// Reads the first stream only, as SelectSources() asks for a single monitor.
bool ParseStream(GVariant* results, PortalStream* stream, std::string* error) {
  VariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams || g_variant_n_children(streams.get()) == 0) {
    SetError(error, "the desktop portal started the screen cast but granted no stream");
    return false;
  }
  GVariant* properties = nullptr;
  // The node number is stored directly, while the properties come as a new reference that `owned`
  // releases.
  g_variant_get_child(streams.get(), 0, "(u@a{sv})", &stream->node, &properties);
  VariantPtr owned(properties);
  // Position and size may be absent; a failed lookup leaves its two fields with the values they
  // had.
  g_variant_lookup(properties, "position", "(ii)", &stream->x, &stream->y);
  g_variant_lookup(properties, "size", "(ii)", &stream->width, &stream->height);
  return true;
}

}  // namespace

// The private bus connection and the portal session on it. Response signals
// are delivered to `context`, which only the opening thread iterates.
struct PortalSession::Bus {
  GDBusConnection* connection = nullptr;
  GMainContext* context = g_main_context_new();
  std::string senderPath;  // our unique name as the portal spells it in object paths
  std::string session;     // the portal session's object path, once created
  // Counted up by NextToken(), so each token of this object differs from the last.
  unsigned tokens = 0;
  uint32_t version = 0;      // of the portal's ScreenCast interface
  uint32_t cursorModes = 0;  // the pointer modes it offers

  ~Bus();
  bool Probe(std::string* error);
  bool Connect(std::string* error);
  std::string NextToken();
  bool Property(const char* name, uint32_t* value, std::string* error);
  bool Request(const char* method, GVariant* args, const std::string& token, int seconds,
               Reply& reply, std::string* error);
  bool Wait(const char* method, Reply& reply, int seconds, std::string* error);
  bool CreateSession(std::string* error);
  bool SelectSources(const std::string& restoreToken, std::string* error);
  bool Start(PortalStream* stream, std::string* newToken, std::string* error);
  int OpenPipeWireRemote(std::string* error);
};

PortalSession::Bus::~Bus() {
  if (connection != nullptr) {
    // Empty unless CreateSession() succeeded, and then there is nothing to close.
    if (!session.empty()) {
      // Closing ends the stream; an error here changes nothing for us.
      GVariant* answer = g_dbus_connection_call_sync(
          connection, kBusName, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
          nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (answer != nullptr) g_variant_unref(answer);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  // Released after the connection whose signals were delivered to it.
  g_main_context_unref(context);
}

bool PortalSession::Bus::Connect(std::string* error) {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (address != nullptr) {
    // Opened by address, the connection is this object's own and not the process's shared one, so
    // the destructor may close it. The message bus flag makes it register with the bus, which
    // gives it the unique name read below.
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
  }
  // Owns the error only to free it; `raw` still points at it for the message.
  ErrorPtr failure(raw);
  if (connection == nullptr) {
    SetError(error, std::string("no D-Bus session bus: ") + (raw ? raw->message : "unknown"));
    return false;
  }
  // ":1.42" appears as "1_42" in the paths of our requests and sessions.
  for (const char* c = g_dbus_connection_get_unique_name(connection) + 1; *c != '\0'; ++c) {
    senderPath += *c == '.' ? '_' : *c;
  }
  return true;
}

// In process 4321 the first token is "telvrin4321_1" and the next "telvrin4321_2": only characters
// that an object path element allows.
std::string PortalSession::Bus::NextToken() {
  return "telvrin" + std::to_string(::getpid()) + "_" + std::to_string(++tokens);
}

bool PortalSession::Bus::Property(const char* name, uint32_t* value, std::string* error) {
  GError* raw = nullptr;
  VariantPtr answer(g_dbus_connection_call_sync(
      connection, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kQuickStepSeconds * 1000, nullptr, &raw));
  ErrorPtr failure(raw);
  if (!answer) {
    SetError(error, std::string("no ScreenCast desktop portal on the session bus: ") +
                        (raw ? raw->message : "unknown"));
    return false;
  }
  // Get wraps the value in a variant inside the answer's tuple, so it is unpacked twice before the
  // number can be read.
  VariantPtr inner;
  {
    GVariant* v = nullptr;
    g_variant_get(answer.get(), "(v)", &v);
    inner.reset(v);
  }
  // The type is checked first because g_variant_get_uint32() requires a value of exactly that
  // type.
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
    SetError(error, std::string("the ScreenCast portal's ") + name + " is not a number");
    return false;
  }
  *value = g_variant_get_uint32(inner.get());
  return true;
}

// Reads what the portal offers; failing here means there is no portal.
bool PortalSession::Bus::Probe(std::string* error) {
  if (!Property("version", &version, error)) return false;
  // A failure is tolerated: cursorModes stays 0 and SelectSources() sends no cursor_mode.
  Property("AvailableCursorModes", &cursorModes, nullptr);  // none offered: the portal's default
  return true;
}

// Iterates the context until OnResponse() or the timer sets its flag. An iteration may block, so
// without the timer a silent portal would hold the thread for good.
bool PortalSession::Bus::Wait(const char* method, Reply& reply, int seconds, std::string* error) {
  bool timedOut = false;
  GSource* timer = g_timeout_source_new_seconds(seconds);
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  // Attached to the bus's context because that is the one iterated here; on the default context it
  // might never fire.
  g_source_attach(timer, context);
  while (!reply.arrived && !timedOut) g_main_context_iteration(context, TRUE);
  // The callback writes to `timedOut` in this stack frame, so the timer must leave the context
  // before the return, also when the reply came first. Destroying one that has already fired does
  // nothing.
  g_source_destroy(timer);
  g_source_unref(timer);
  // The reply is checked before the timeout, so an answer that arrives in the same iteration as
  // the timer still counts.
  if (reply.arrived) return true;
  SetError(error, "the desktop portal did not answer " + std::string(method) + " within " +
                      std::to_string(seconds) + " s");
  return false;
}

// Calls `method` with `args` (a floating tuple whose options hold
// handle_token = `token`) and waits for its Response. The request's path is
// known before the call, so the answer cannot arrive unheard.
bool PortalSession::Bus::Request(const char* method, GVariant* args, const std::string& token,
                                 int seconds, Reply& reply, std::string* error) {
  // For the sender ":1.42" and the token "telvrin4321_1" the path ends in
  // "/request/1_42/telvrin4321_1".
  const std::string path = std::string(kObjectPath) + "/request/" + senderPath + "/" + token;
  auto listen = [&](const char* at) {
    // GLib delivers the signal to the context that is the thread's default at this moment. Open()
    // has pushed the bus's context, the one Wait() iterates; subscribing without that push would
    // leave Wait() to time out.
    return g_dbus_connection_signal_subscribe(
        connection, kBusName, "org.freedesktop.portal.Request", "Response", at, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &reply, nullptr);
  };
  const guint expected = listen(path.c_str());
  guint other = 0;
  GError* raw = nullptr;
  // The call returns just the request's handle, so it gets the short limit even when a dialog
  // follows; `seconds` bounds the wait for the Response. It also takes over the floating `args`.
  VariantPtr handle(g_dbus_connection_call_sync(
      connection, kBusName, kObjectPath, kScreenCast, method, args, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kQuickStepSeconds * 1000, nullptr, &raw));
  ErrorPtr failure(raw);
  bool ok = handle != nullptr;
  if (!ok) {
    SetError(error, std::string(method) + " failed: " + (raw ? raw->message : "unknown"));
  } else {
    // Portals older than the handle_token convention pick a path of their own.
    const char* given = nullptr;
    g_variant_get(handle.get(), "(&o)", &given);
    // The first subscription stays in place, and both fill the same reply.
    if (path != given) other = listen(given);
    ok = Wait(method, reply, seconds, error);
  }
  // OnResponse() holds the address of `reply`, so both subscriptions end here on success and
  // failure alike.
  g_dbus_connection_signal_unsubscribe(connection, expected);
  if (other != 0) g_dbus_connection_signal_unsubscribe(connection, other);
  // An answer that arrived may still be a refusal, which CheckResponse() sorts out.
  return ok && CheckResponse(method, reply, error);
}

bool PortalSession::Bus::CreateSession(std::string* error) {
  // One token names this request and the other the session. The session's path is read from the
  // answer, not built from its token.
  const std::string token = NextToken();
  const std::string sessionToken = NextToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(sessionToken.c_str()));
  Reply reply;
  // g_variant_new() consumes the builder, so `options` needs no clearing afterwards.
  if (!Request("CreateSession", g_variant_new("(a{sv})", &options), token, kQuickStepSeconds, reply,
               error)) {
    return false;
  }
  // The portal documents a string here; some send an object path.
  VariantPtr handle(g_variant_lookup_value(reply.results.get(), "session_handle", nullptr));
  // The lookup above accepts a value of whatever type, so the type is checked here before it is
  // read as text.
  if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
    SetError(error, "the desktop portal created a session but gave no handle for it");
    return false;
  }
  // From here on the destructor closes the session, also when a later step fails.
  session = g_variant_get_string(handle.get(), nullptr);
  return true;
}

bool PortalSession::Bus::SelectSources(const std::string& restoreToken, std::string* error) {
  const std::string token = NextToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  // Copies of the X11 screen show no pointer either, so leave it out when we may.
  if (cursorModes & kCursorHidden) {
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorHidden));
  } else if (cursorModes & kCursorEmbedded) {
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
  }
  // A portal below this version is sent neither option, so a token read from the file goes unused.
  if (version >= kPersistVersion) {
    g_variant_builder_add(&options, "{sv}", "persist_mode",
                          g_variant_new_uint32(kPersistUntilRevoked));
    if (!restoreToken.empty()) {
      g_variant_builder_add(&options, "{sv}", "restore_token",
                            g_variant_new_string(restoreToken.c_str()));
    }
  }
  Reply reply;
  // Allows the long limit, since the portal may be waiting for the user.
  return Request("SelectSources", g_variant_new("(oa{sv})", session.c_str(), &options), token,
                 kDialogStepSeconds, reply, error);
}

bool PortalSession::Bus::Start(PortalStream* stream, std::string* newToken, std::string* error) {
  const std::string token = NextToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  Reply reply;
  if (!Request("Start", g_variant_new("(osa{sv})", session.c_str(), "", &options), token,
               kDialogStepSeconds, reply, error)) {
    return false;
  }
  const char* restore = nullptr;
  // "&s" lends a pointer into the reply, so the text is copied while the reply lives. This comes
  // before the stream is parsed, so Open() can keep the token even if parsing fails.
  if (g_variant_lookup(reply.results.get(), "restore_token", "&s", &restore)) *newToken = restore;
  return ParseStream(reply.results.get(), stream, error);
}

int PortalSession::Bus::OpenPipeWireRemote(std::string* error) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  GError* raw = nullptr;
  VariantPtr answer(g_dbus_connection_call_with_unix_fd_list_sync(
      connection, kBusName, kObjectPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session.c_str(), &options), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kQuickStepSeconds * 1000, nullptr, &fds, nullptr, &raw));
  int fd = -1;
  if (answer && fds != nullptr) {
    // The answer carries an index into the descriptor list sent beside it, not the descriptor
    // itself.
    gint32 index = -1;
    g_variant_get(answer.get(), "(h)", &index);
    // g_unix_fd_list_get() returns a duplicate, which outlives the list and is the caller's to
    // close. GLib forbids storing an error over one already set, hence the test of `raw`.
    fd = g_unix_fd_list_get(fds, index, raw == nullptr ? &raw : nullptr);
  }
  if (fds != nullptr) g_object_unref(fds);
  ErrorPtr failure(raw);
  if (fd < 0) {
    SetError(error, std::string("the desktop portal gave no PipeWire connection: ") +
                        (raw ? raw->message : "no descriptor in the answer"));
  }
  return fd;
}

std::unique_ptr<PortalSession> PortalSession::Open(std::string* error) {
  auto bus = std::make_unique<Bus>();
  // Signals subscribed from here on are delivered to the bus's own context.
  g_main_context_push_thread_default(bus->context);
  const std::string tokenPath = RestoreTokenPath();
  PortalStream stream;
  std::string newToken;
  int fd = -1;
  // The chain stops at the first step that fails, so `error` holds that step's reason and no later
  // step runs on a half-made session.
  const bool granted = bus->Connect(error) && bus->Probe(error) && bus->CreateSession(error) &&
                       bus->SelectSources(tokenPath.empty() ? "" : ReadToken(tokenPath), error) &&
                       bus->Start(&stream, &newToken, error) &&
                       (fd = bus->OpenPipeWireRemote(error)) >= 0;
  // Reached on success and failure alike, since each push needs its pop on the same thread.
  g_main_context_pop_thread_default(bus->context);
  // A token is good for one use, so the one Start handed back replaces it.
  if (!newToken.empty()) KeepToken(tokenPath, newToken);
  // Tested only after the token is kept: if Start succeeded and OpenPipeWireRemote then failed,
  // the new token is still saved for the next run. Returning here destroys `bus`, which closes a
  // session already created.
  if (!granted) return nullptr;
  return std::unique_ptr<PortalSession>(new PortalSession(std::move(bus), stream, fd));
}

PortalSession::PortalSession(std::unique_ptr<Bus> bus, PortalStream stream, int fd)
    : bus_(std::move(bus)), stream_(stream), fd_(fd) {}

// Closes the descriptor only if nobody took it. `bus_` is destroyed after this body and closes the
// portal session.
PortalSession::~PortalSession() {
  if (fd_ >= 0) ::close(fd_);
}

// Passes ownership to the caller, who must close the descriptor; a second call returns -1.
int PortalSession::TakePipeWireFd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Uses XDG_CONFIG_HOME when absolute, then HOME, then the password database. With no absolute path
// from these the result is empty, and Open() neither reads nor keeps a token.
std::string PortalSession::RestoreTokenPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd* user = ::getpwuid(::geteuid());
      home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return "";
    base = std::string(home) + "/.config";
  }
  // With XDG_CONFIG_HOME unset and HOME "/home/u", this gives
  // "/home/u/.config/telvrin/portal-restore-token".
  return base + "/telvrin/portal-restore-token";
}

}  // namespace tlvr
