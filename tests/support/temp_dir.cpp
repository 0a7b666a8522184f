#include "support/temp_dir.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/os/files.h"

namespace tlvr::testing {

TempDir::TempDir() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) throw std::runtime_error("no folder for temporary files: " + error.message());
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = base / ("tlvr-test-" + std::to_string(random() % 1000000000));
    if (fs::create_directory(folder, error)) {
      path_ = Utf8Of(folder);
      // One separator throughout, as the program itself uses.
      for (char& c : path_) {
        if (c == '\\') c = '/';
      }
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + Utf8Of(base));
}

TempDir::~TempDir() {
  std::error_code ignored;  // a leftover temporary folder is not worth failing a test over
  std::filesystem::remove_all(PathOf(path_), ignored);
}

}  // namespace tlvr::testing
