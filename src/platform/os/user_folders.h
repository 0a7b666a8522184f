#pragma once

#include <string>

namespace tlvr {

// The per-user folder for files the program can make again (caches, frames
// waiting to become a movie), without a trailing '/'; "" when none is known.
//   - POSIX: $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache
//     (HOME from the password database when unset);
//   - Windows: %LOCALAPPDATA%.
std::string UserCacheHome();

}  // namespace tlvr
