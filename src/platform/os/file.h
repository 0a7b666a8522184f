#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tlvr {

// Bytes to write: one part of a gathered write.
struct ByteRange {
  const void* data = nullptr;
  size_t size = 0;
};

// An open file, closed when the object goes. Reads and writes are
// positional, so one File may serve several writers of disjoint parts.
// A failed call leaves the reason in the thread's last system error
// (LastSystemError in files.h).
class File {
 public:
  enum class Mode {
    // An existing file, for reading. A symbolic link (a reparse point on
    // Windows) in the last part of the path is not followed: opening it
    // fails, or gives the link itself, which Size says is not regular. A
    // FIFO opens at once rather than waiting for a writer.
    kRead,
    kCreateOrTruncate,  // for writing, emptied when it exists
    kCreateNew,         // for writing, failing when the name is taken
    // As kCreateNew, for the running user alone (0600 on POSIX systems,
    // whatever the umask; on Windows an access list granting the user
    // alone).
    kCreatePrivate,
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The file at `path` (UTF-8); test with operator bool. New files get the
  // ordinary permissions (0666 less the umask on POSIX systems), but for
  // kCreatePrivate.
  static File Open(const std::string& path, Mode mode);

  explicit operator bool() const { return handle_ != kNone; }

  // Writes all of `parts` from `offset` on, resuming after short writes and
  // interrupted calls. False when the file takes no more (disk full, I/O
  // error, size limit): the last system error says why, or is 0 when the
  // system took no bytes without saying why. Part of the bytes may have
  // reached the file. `parts` is used up on the way.
  bool WriteAt(ByteRange* parts, int count, uint64_t offset);

  // Reads exactly `size` bytes at `offset`; false on error or when the file
  // ends first.
  bool ReadAt(void* data, size_t size, uint64_t offset);

  // Sets the file's length.
  bool Truncate(uint64_t size);

  // The file's length, and whether it is a regular file.
  bool Size(uint64_t& size, bool& regular);

  // Waits until everything written so far is on the disk, with what is
  // needed to read it back (the file's length), so that it outlives a crash
  // or a power cut. Costly (milliseconds): for occasional checkpoints, not
  // for every write. The file's entry in its folder is not synced here.
  bool Sync();

  // Closes the file, reporting what the system said: a file system may only
  // report a failed write here. The object is closed afterwards either way.
  bool Close();

 private:
  static constexpr intptr_t kNone = -1;  // -1 is also INVALID_HANDLE_VALUE
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNone;
};

}  // namespace tlvr
