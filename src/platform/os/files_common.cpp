#include <filesystem>
#include <string>

#include "platform/os/files.h"

namespace tlvr {

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(PathOf(path), error);
  // create_directories reports an error when the folder already exists in
  // some library versions; what matters is whether it is there now.
  return std::filesystem::is_directory(PathOf(path), error);
}

}  // namespace tlvr
