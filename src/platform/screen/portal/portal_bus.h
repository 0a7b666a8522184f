#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// GLib's types, kept out of this header.
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;

namespace tlvr {

struct VariantUnref {
  void operator()(GVariant* v) const;
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A request's answer, filled by the portal's Response signal.
struct PortalReply {
  bool arrived = false;
  uint32_t response = 2;  // 0 granted, 1 cancelled by the user, 2 otherwise ended
  VariantPtr results;     // a{sv}
};

// The D-Bus side of talking to the desktop portal
// (org.freedesktop.portal.Desktop on the session bus): a private connection
// whose signals go to a main context of its own, the portal's request and
// response convention, plain calls, and closing a portal session at the
// end. Not thread-safe: use it from one thread, which iterates its context
// only while it waits for an answer.
class PortalBus {
 public:
  PortalBus();
  ~PortalBus();  // closes the session named by CloseOnDestroy, then the connection
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  // Connects to the session bus; says why not in `error`.
  bool Connect(std::string* error);

  // A flag another thread may raise to give up: a request waiting for its
  // answer then closes itself (which closes the portal's dialog) and
  // fails, saying so. Must outlive the bus; nullptr for none.
  void CancelWhen(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }

  // The context the bus's signals are delivered to: make it the thread's
  // default while requests are made (g_main_context_push_thread_default).
  GMainContext* Context() const { return context_; }

  // A handle_token not used before on this connection.
  std::string NextToken();

  // Reads the uint32 property `name` of `interface` on the portal's object.
  bool UIntProperty(const char* interface, const char* name, uint32_t* value, std::string* error);

  // Calls `method` of `interface` with `args` (a floating tuple whose
  // options hold handle_token = `token`) and waits up to `seconds` for its
  // Response. The request's path is known before the call, so the answer
  // cannot arrive unheard. False, saying why, unless the portal answered
  // and granted the request.
  bool Request(const char* interface, const char* method, GVariant* args, const std::string& token,
               int seconds, PortalReply& reply, std::string* error);

  // Calls `method` of `interface` with `args`, expecting one file
  // descriptor back ("(h)"); -1, saying why (the bus's own words), when
  // none came.
  int CallForFd(const char* interface, const char* method, GVariant* args, int seconds,
                std::string* error);

  // The portal session to close when the bus is destroyed.
  void CloseOnDestroy(std::string sessionPath) { session_ = std::move(sessionPath); }

 private:
  bool Wait(const char* method, PortalReply& reply, int seconds, std::string* error);
  bool Cancelled() const { return cancelled_ != nullptr && cancelled_->load(); }
  void CloseRequest(const char* path);

  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  std::string senderPath_;  // our unique name as the portal spells it in object paths
  std::string session_;     // closed on destruction when set
  unsigned tokens_ = 0;
  const std::atomic<bool>* cancelled_ = nullptr;
};

}  // namespace tlvr
