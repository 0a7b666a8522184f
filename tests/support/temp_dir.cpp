#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tlvr::testing {

TempDir::TempDir() {
  std::string pattern = "/tmp/tlvr-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;  // a leftover folder in /tmp is not worth failing a test over
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tlvr::testing
