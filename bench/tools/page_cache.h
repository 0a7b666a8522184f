#pragma once

#include <string>

namespace tlvr::bench {

// Makes the next reads of the file at `path` come from the disk, as they
// would once a long recording has pushed its first pages out of memory:
// writes the file's dirty pages out (fsync), then asks the system to drop
// its cached pages (posix_fadvise, POSIX_FADV_DONTNEED). Run as root, it
// also drops every clean page the system caches (/proc/sys/vm/drop_caches),
// where the system lets it. Returns what was done, for the report. POSIX
// only.
std::string DropFromPageCache(const std::string& path);

}  // namespace tlvr::bench
