/*
 * Picks the cache folder from the environment or the password database, taking absolute paths
 * only.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/os/user_folders.h"

namespace tlvr {

std::string UserCacheHome() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  // An unset, empty or relative HOME falls back to the effective user's entry.
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::geteuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return "";
  return std::string(home) + "/.cache";
}

}  // namespace tlvr
