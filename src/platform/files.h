#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>

namespace tlvr {

// The folder holding the running executable, with a trailing '/'.
std::string ExecutableDirectory();

// Creates `path` and any missing parents. True when the folder exists after.
bool ForceDirectories(const std::string& path);

// True when `path` names an existing file (links are followed).
bool FileExists(const std::string& path);

// Asks the kernel to drop the cached pages of the file at `path` that are
// already on the disk. Only a hint: nothing happens to pages still being
// written, nor when the file is missing.
void DropCachedFile(const std::string& path);

// Writes all of `parts` into `fd` from `offset` on, resuming after short
// writes and interrupted calls. False when the file takes no more (disk
// full, I/O error, size limit); errno says why, and part of the bytes may
// have reached the file. `parts` is used up on the way.
bool WriteAllAt(int fd, iovec* parts, int count, uint64_t offset);

// Removes the file at `path`. True when it was removed.
bool DeleteFile(const std::string& path);

}  // namespace tlvr
