#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  // A further monitor shared, with its stream.
  struct Monitor {
    uint32_t node = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  // Start's answer that never comes, as while a dialog waits for the user.
  static constexpr uint32_t kNeverAnswers = 0xFFFFFFFF;
  struct Grant {
    uint32_t node = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;  // the monitor's place in the layout
    // 0 grants; 1 is the user's cancel, 2 another refusal; or kNeverAnswers
    uint32_t startResponse = 0;
    std::string issueToken;  // restore token Start hands back ("" for none)
  };

  // Returns nullptr and says why when the bus or the name is not available.
  static std::unique_ptr<FakePortal> Start(std::string* error);
  ~FakePortal();

  // Also forgets what ShareAlso() and LeavePositionOut() said.
  void SetGrant(const Grant& grant);
  // Further monitors Start grants, after the grant's own.
  void ShareAlso(std::vector<Monitor> others);
  // Start does not say where the grant's own monitor lies.
  void LeavePositionOut();
  // The restore token the last SelectSources carried ("" when none).
  std::string ReceivedToken() const;
  int SelectCalls() const;
  // Sessions a client has closed (org.freedesktop.portal.Session.Close).
  int ClosedSessions() const;
  // Requests a client has closed (org.freedesktop.portal.Request.Close),
  // as it does to close a dialog it no longer waits for.
  int ClosedRequests() const;
  // Whether the last SelectSources asked for several monitors.
  bool ReceivedMultiple() const;
  // The AvailableCursorModes it offers (hidden and embedded, 1 | 2, until told).
  void OfferCursorModes(uint32_t modes);
  // The cursor_mode the last SelectSources asked for (0 when none).
  uint32_t ReceivedCursorMode() const;

  struct Impl;

 private:
  explicit FakePortal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr::testing
