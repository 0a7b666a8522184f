#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "platform/image/bitmap.h"
#include "platform/os/thread_pool.h"

namespace tlvr {

// What became of one frame number when its file was looked for.
struct FrameFile {
  enum class State { Missing, Loaded, Unreadable };
  State state = State::Missing;
  const Bitmap* picture = nullptr;  // when Loaded; valid until the next Next()
  std::string error;                // when Unreadable
};

// Reads the frame files 1..last of a folder in order on a background thread,
// one file ahead of the caller, and deletes the files it is told to delete
// there too, so the caller's thread is left to the codec.
//
// Used from one thread. The destructor waits for the background work, so
// every deletion asked for has happened once it returns.
class FramePrefetcher {
 public:
  FramePrefetcher(std::string folder, int32_t last);
  ~FramePrefetcher();

  // The next frame number's file. Call at most `last` times.
  FrameFile Next();

  // Deletes the file of frame `number` in the background.
  void Delete(int32_t number);

 private:
  void StartLoading(int32_t number);

  const std::string folder_;
  const int32_t last_;
  int32_t next_ = 1;
  Bitmap pictures_[2];  // one being handed over, one being loaded
  std::future<FrameFile> loading_;
  ThreadPool worker_{1};  // one thread: loads and deletions run in order
};

}  // namespace tlvr
