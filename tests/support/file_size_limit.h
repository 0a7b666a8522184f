#pragma once

#include <sys/resource.h>

#include <functional>

namespace tlvr::testing {

// Runs `body` in a child process whose files may not grow past `fileLimit`
// bytes; a write past it fails with EFBIG ("File too large"). Returns the
// child's exit code (`body`'s result), or -1 when it did not exit.
int RunUnderFileSizeLimit(rlim_t fileLimit, const std::function<int()>& body);

}  // namespace tlvr::testing
