#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tlvr::testing {

// A stand-in for the desktop's ScreenCast portal: owns
// org.freedesktop.portal.Desktop on the session bus and answers
// CreateSession, SelectSources, Start and OpenPipeWireRemote the way a real
// portal does, through Response signals on request objects. Start grants the
// PipeWire node it is told to; OpenPipeWireRemote hands out a connection to
// the PipeWire daemon at $XDG_RUNTIME_DIR/pipewire-0.
//
// It runs on a thread of its own; every member is safe from any thread.
class FakePortal {
 public:
  struct Grant {
    uint32_t node = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;  // the monitor's place in the layout
    uint32_t startResponse = 0;  // 0 grants; 1 is the user's cancel, 2 another refusal
    std::string issueToken;      // restore token Start hands back ("" for none)
  };

  // Returns nullptr and says why when the bus or the name is not available.
  static std::unique_ptr<FakePortal> Start(std::string* error);
  ~FakePortal();

  void SetGrant(const Grant& grant);
  // The restore token the last SelectSources carried ("" when none).
  std::string ReceivedToken() const;
  int SelectCalls() const;
  // Sessions a client has closed (org.freedesktop.portal.Session.Close).
  int ClosedSessions() const;

  struct Impl;

 private:
  explicit FakePortal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr::testing
