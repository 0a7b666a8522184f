#include "platform/screen/portal/portal_session.h"

#include <gio/gio.h>
#include <unistd.h>

#include "platform/screen/portal/portal_bus.h"
#include "platform/screen/portal/restore_token.h"

namespace tlvr {
namespace {

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// Steps that show nothing answer at once; the steps that may show the
// permission dialog wait for the user.
constexpr int kQuickStepSeconds = 10;
constexpr int kDialogStepSeconds = 300;

constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kPersistUntilRevoked = 2;
// persist_mode and restore_token came with this version of the interface.
constexpr uint32_t kPersistVersion = 4;

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Options that start with the request's handle_token.
GVariantBuilder OptionsWithToken(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return options;
}

bool ParseStreams(GVariant* results, std::vector<PortalStream>* streams, std::string* error) {
  VariantPtr list(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!list || g_variant_n_children(list.get()) == 0) {
    SetError(error, "the desktop portal started the screen cast but granted no stream");
    return false;
  }
  for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
    PortalStream stream;
    GVariant* properties = nullptr;
    g_variant_get_child(list.get(), i, "(u@a{sv})", &stream.node, &properties);
    VariantPtr owned(properties);
    // Without its place a monitor's picture cannot be matched to the area
    // under the window; guessing the top left corner would record the
    // wrong part of the desktop.
    if (!g_variant_lookup(properties, "position", "(ii)", &stream.x, &stream.y)) {
      SetError(error, "the desktop portal did not say where the shared monitor (stream " +
                          std::to_string(stream.node) + ") lies on the desktop");
      return false;
    }
    g_variant_lookup(properties, "size", "(ii)", &stream.width, &stream.height);
    streams->push_back(stream);
  }
  return true;
}

}  // namespace

PointerMode ChoosePointerMode(uint32_t offered, bool pointer) {
  auto has = [offered](PointerMode mode) { return (offered & static_cast<uint32_t>(mode)) != 0; };
  if (pointer && has(PointerMode::Embedded)) return PointerMode::Embedded;
  if (pointer && has(PointerMode::Metadata)) return PointerMode::Metadata;
  // Copies of the X11 screen show no pointer either. A portal that cannot
  // leave it out still sends it beside the pictures, where it can go unused.
  if (offered != 0 && !has(PointerMode::Hidden) && has(PointerMode::Metadata)) {
    return PointerMode::Metadata;
  }
  if (offered != 0 && !has(PointerMode::Hidden) && has(PointerMode::Embedded)) {
    return PointerMode::Embedded;
  }
  return PointerMode::Hidden;
}

// The ScreenCast portal's handshake, step by step, over the bus.
struct PortalSession::Handshake {
  PortalBus bus;
  std::string session;                        // the portal session's object path, once created
  uint32_t version = 0;                       // of the portal's ScreenCast interface
  uint32_t cursorModes = 0;                   // the pointer modes it offers
  PointerMode pointer = PointerMode::Hidden;  // the one asked for

  bool Probe(std::string* error);
  bool CreateSession(std::string* error);
  bool SelectSources(const std::string& restoreToken, bool showPointer, std::string* error);
  bool Start(std::vector<PortalStream>* streams, std::string* newToken, std::string* error);
  int OpenPipeWireRemote(std::string* error);
};

// Reads what the portal offers; failing here means there is no portal.
bool PortalSession::Handshake::Probe(std::string* error) {
  if (!bus.UIntProperty(kScreenCast, "version", &version, error)) return false;
  // None offered: the portal's default.
  bus.UIntProperty(kScreenCast, "AvailableCursorModes", &cursorModes, nullptr);
  return true;
}

bool PortalSession::Handshake::CreateSession(std::string* error) {
  const std::string token = bus.NextToken();
  const std::string sessionToken = bus.NextToken();
  GVariantBuilder options = OptionsWithToken(token);
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(sessionToken.c_str()));
  PortalReply reply;
  if (!bus.Request(kScreenCast, "CreateSession", g_variant_new("(a{sv})", &options), token,
                   kQuickStepSeconds, reply, error)) {
    return false;
  }
  // The portal documents a string here; some send an object path.
  VariantPtr handle(g_variant_lookup_value(reply.results.get(), "session_handle", nullptr));
  if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
    SetError(error, "the desktop portal created a session but gave no handle for it");
    return false;
  }
  session = g_variant_get_string(handle.get(), nullptr);
  bus.CloseOnDestroy(session);
  return true;
}

bool PortalSession::Handshake::SelectSources(const std::string& restoreToken, bool showPointer,
                                             std::string* error) {
  pointer = ChoosePointerMode(cursorModes, showPointer);
  const std::string token = bus.NextToken();
  GVariantBuilder options = OptionsWithToken(token);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
  // Every monitor the user shares: the area may lie on any of them, or
  // across several.
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
  // A portal that offers no modes takes none (its default leaves the pointer out).
  if (cursorModes != 0) {
    g_variant_builder_add(&options, "{sv}", "cursor_mode",
                          g_variant_new_uint32(static_cast<uint32_t>(pointer)));
  }
  if (version >= kPersistVersion) {
    g_variant_builder_add(&options, "{sv}", "persist_mode",
                          g_variant_new_uint32(kPersistUntilRevoked));
    if (!restoreToken.empty()) {
      g_variant_builder_add(&options, "{sv}", "restore_token",
                            g_variant_new_string(restoreToken.c_str()));
    }
  }
  PortalReply reply;
  return bus.Request(kScreenCast, "SelectSources",
                     g_variant_new("(oa{sv})", session.c_str(), &options), token,
                     kDialogStepSeconds, reply, error);
}

bool PortalSession::Handshake::Start(std::vector<PortalStream>* streams, std::string* newToken,
                                     std::string* error) {
  const std::string token = bus.NextToken();
  GVariantBuilder options = OptionsWithToken(token);
  PortalReply reply;
  if (!bus.Request(kScreenCast, "Start", g_variant_new("(osa{sv})", session.c_str(), "", &options),
                   token, kDialogStepSeconds, reply, error)) {
    return false;
  }
  const char* restore = nullptr;
  if (g_variant_lookup(reply.results.get(), "restore_token", "&s", &restore)) *newToken = restore;
  return ParseStreams(reply.results.get(), streams, error);
}

int PortalSession::Handshake::OpenPipeWireRemote(std::string* error) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  std::string why;
  const int fd =
      bus.CallForFd(kScreenCast, "OpenPipeWireRemote",
                    g_variant_new("(oa{sv})", session.c_str(), &options), kQuickStepSeconds, &why);
  if (fd < 0) SetError(error, "the desktop portal gave no PipeWire connection: " + why);
  return fd;
}

std::unique_ptr<PortalSession> PortalSession::Open(std::string* error,
                                                   const std::atomic<bool>* cancelled,
                                                   bool pointer) {
  auto steps = std::make_unique<Handshake>();
  steps->bus.CancelWhen(cancelled);
  // Signals subscribed from here on are delivered to the bus's own context.
  g_main_context_push_thread_default(steps->bus.Context());
  const std::string tokenPath = RestoreTokenPath();
  std::vector<PortalStream> streams;
  std::string newToken;
  int fd = -1;
  const bool granted =
      steps->bus.Connect(error) && steps->Probe(error) && steps->CreateSession(error) &&
      steps->SelectSources(tokenPath.empty() ? "" : ReadRestoreToken(tokenPath), pointer, error) &&
      steps->Start(&streams, &newToken, error) && (fd = steps->OpenPipeWireRemote(error)) >= 0;
  g_main_context_pop_thread_default(steps->bus.Context());
  // A token is good for one use, so the one Start handed back replaces it.
  if (!newToken.empty()) KeepRestoreToken(tokenPath, newToken);
  if (!granted) return nullptr;
  // Given to nobody once it is open: nothing waits any more.
  steps->bus.CancelWhen(nullptr);
  const PointerMode mode = steps->pointer;
  const uint32_t offered = steps->cursorModes;
  std::unique_ptr<PortalSession> session(
      new PortalSession(std::move(steps), std::move(streams), fd));
  session->pointer_ = mode;
  session->offered_ = offered;
  return session;
}

PortalSession::PortalSession(std::unique_ptr<Handshake> steps, std::vector<PortalStream> streams,
                             int fd)
    : steps_(std::move(steps)), streams_(std::move(streams)), fd_(fd) {}

PortalSession::~PortalSession() {
  if (fd_ >= 0) ::close(fd_);
}

int PortalSession::TakePipeWireFd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string PortalSession::RestoreTokenPath() {
  return tlvr::RestoreTokenPath();
}

}  // namespace tlvr
