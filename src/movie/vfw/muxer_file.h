#pragma once

// The file a RIFF muxer writes, seen through the few operations it needs:
// the system's file (File and SyncFolderOf), or in tests a stand-in whose
// writes or syncs fail on cue.
//
// A failed call leaves the reason in the thread's last system error
// (LastSystemError in platform/os/files.h), as File does.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/os/file.h"

namespace tlvr::vfw {

class MuxerFile {
 public:
  virtual ~MuxerFile() = default;
  // As File::WriteAt: every part from `offset` on.
  virtual bool WriteAt(ByteRange* parts, int count, uint64_t offset) = 0;
  virtual bool Truncate(uint64_t size) = 0;
  // Everything written so far on the disk (File::Sync).
  virtual bool Sync() = 0;
  // The file's entry in its folder on the disk (SyncFolderOf).
  virtual bool SyncFolder() = 0;
  // Closes the file, reporting what the system said (File::Close).
  virtual bool Close() = 0;
};

// Creates (or truncates) the file at `path` for a muxer; nullptr, with the
// last system error, when it cannot.
std::unique_ptr<MuxerFile> CreateMuxerFile(const std::string& path);

// Tests: how muxers create their files from now on, in every thread;
// an empty function brings back the system's files. Set it while no movie
// is being opened.
using MuxerFileCreator = std::function<std::unique_ptr<MuxerFile>(const std::string& path)>;
void SetMuxerFileCreatorForTesting(MuxerFileCreator creator);

}  // namespace tlvr::vfw
