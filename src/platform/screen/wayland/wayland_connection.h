#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "platform/screen/source/rect.h"
#include "platform/screen/wayland/shm_buffer.h"

struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct zwlr_screencopy_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace tlvr {

// One wl_output and where it lies in the compositor's layout.
struct Output {
  uint32_t globalName = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdgOutput = nullptr;

  // From wl_output; wlroots puts every output at 0, 0 there, so the place
  // from xdg-output wins when the compositor offers it.
  int32_t x = 0, y = 0;
  int32_t modeWidth = 0, modeHeight = 0;
  int32_t scale = 1;
  int32_t transform = 0;   // WL_OUTPUT_TRANSFORM_NORMAL
  std::string name;        // the compositor's name for it ("DP-1"); may stay empty
  bool described = false;  // wl_output.done came
  bool gone = false;       // the compositor removed it; dropped between copies

  bool hasLogicalPosition = false, hasLogicalSize = false;
  int32_t logicalX = 0, logicalY = 0, logicalWidth = 0, logicalHeight = 0;

  ShmBuffer buffer;  // the last copy's, kept for the next

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  // The output's rectangle in layout coordinates; empty until described
  // and once gone.
  TRect Layout() const;
};

// A connection to a wlroots compositor: the globals a screen copy needs and
// the outputs with their places, kept up to date from the compositor's
// news. Not thread-safe: its owner lets one thread at a time use it.
class WaylandConnection {
 public:
  WaylandConnection() = default;
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;
  ~WaylandConnection();

  // Connects to the compositor at `name` and learns what it offers and its
  // outputs. Says why in the return value when it cannot ("" on success);
  // a compositor without the screen copy or shared memory is no failure
  // here: look at screencopy() and shm().
  std::string Connect(const char* name);

  wl_shm* shm() const { return shm_; }
  zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
  std::list<Output>& outputs() { return outputs_; }
  const std::string& where() const { return where_; }  // the socket, for messages
  const std::string& lost() const { return lost_; }    // why it is gone; "" while it works

  // Records why the connection failed, if it did; true when it is gone.
  bool NoteLost();

  enum class Wait { Answered, TimedOut, Lost };
  // Sends what is queued, waits up to `timeoutMs` for the compositor's next
  // messages, and handles whatever arrived.
  Wait DispatchOnce(int timeoutMs);
  // Handles the compositor's messages until `a` or `b` is set, waiting at
  // most `timeoutMs` for each.
  Wait WaitFor(const bool& a, const bool& b, int timeoutMs);
  // Takes in what the compositor said since the last call (outputs added,
  // resized, moved or gone) without waiting for more; drops gone outputs.
  // False when the connection is gone.
  bool TakeInNews();

  // For the registry's listener.
  void OnGlobal(uint32_t name, const char* interface, uint32_t version);
  void OnGlobalRemove(uint32_t name);

 private:
  void AddOutput(uint32_t name, uint32_t version);
  void WatchLogicalPlace(Output& output);

  std::string where_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  zxdg_output_manager_v1* xdgManager_ = nullptr;
  std::list<Output> outputs_;  // a list: listeners keep pointers to them
  std::string lost_;
};

}  // namespace tlvr
