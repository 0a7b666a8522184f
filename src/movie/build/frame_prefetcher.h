#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <vector>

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

// Reads the files of the given frame numbers of a folder, in the order
// given, on a background thread, one file ahead of the caller, and deletes
// the files it is told to delete there too, so the caller's thread is left
// to the codec.
//
// Used from one thread. The destructor waits for the background work, so
// every deletion asked for has happened once it returns.
class FramePrefetcher {
 public:
  FramePrefetcher(std::string folder, std::vector<int32_t> numbers);
  ~FramePrefetcher();

  // The next frame number's file. Call at most once per number.
  FrameFile Next();

  // Deletes the file of frame `number` in the background.
  void Delete(int32_t number);

 private:
  void StartLoading(size_t index);

  const std::string folder_;
  const std::vector<int32_t> numbers_;
  size_t next_ = 0;     // the index in numbers_ of the file Next hands over
  Bitmap pictures_[2];  // one being handed over, one being loaded
  std::future<FrameFile> loading_;
  ThreadPool worker_{1};  // one thread: loads and deletions run in order
};

}  // namespace tlvr
