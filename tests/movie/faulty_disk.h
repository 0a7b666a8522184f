#pragma once

// A disk that fails on cue, under every movie the muxer creates while it is
// there: files are written for real, but syncs are only counted (no test
// cuts the power), and a sync or a write fails when the script says so. It
// logs what the muxer asked of the file, in order, and can show a test the
// file after each write: what a process killed right then would leave.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tlvr::testing {

// An I/O error (EIO, or Windows' ERROR_IO_DEVICE) and a full disk (ENOSPC,
// ERROR_DISK_FULL), as the last system error of a failing call.
int IoError();
int DiskFull();

struct DiskScript {
  // The nth sync of a file fails with `syncError` (from 1); 0: none. Later
  // syncs succeed, as Linux reports a lost write-back once only.
  int failSync = 0;
  int syncError = IoError();
  // Writes that would make a file larger than this fail, with DiskFull();
  // writes inside it succeed.
  uint64_t room = std::numeric_limits<uint64_t>::max();
  // The nth write of a file fails with `writeError` (from 1, counting
  // patches and appends alike, failed ones too); 0: none. Later writes
  // succeed.
  int failWrite = 0;
  int writeError = DiskFull();
};

class FaultyDisk {
 public:
  // Stands in for the system's files until destroyed. `afterWrite`, when
  // set, is called after each write that reached a file, with the file as
  // it stands; not under the disk's lock, so it may read the file.
  explicit FaultyDisk(DiskScript script = {}, std::function<void()> afterWrite = nullptr);
  ~FaultyDisk();
  FaultyDisk(const FaultyDisk&) = delete;
  FaultyDisk& operator=(const FaultyDisk&) = delete;

  // What the muxers asked, in order: "write <id> <offset>" for a write
  // starting with a chunk id ("write 00db 4096", "write ix00 9000"),
  // "patch <offset>" for other writes, "write failed", "sync",
  // "sync failed", "sync folder", "truncate <size>", "close".
  std::vector<std::string> Events() const;

  struct Shared {
    std::mutex mutex;
    DiskScript script;
    std::function<void()> afterWrite;
    int syncs = 0;
    int writes = 0;
    std::vector<std::string> events;
  };

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tlvr::testing
