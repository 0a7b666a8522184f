#include "platform/os/shared_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/files.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

namespace fs = std::filesystem;

// The codec's library is looked up by name in the system's own places. A
// file of that name in the current folder, where anyone may have left one
// (a download folder, a shared folder the user works in), is not loaded:
// loading a library runs its code.
TEST(SharedLibrary, ALibraryOnlyInTheCurrentFolderIsNotLoaded) {
  const std::string planted = ExecutableDirectory() + "planted/" + TLVR_PLANTED_LIBRARY;
  {
    std::string error;
    const std::unique_ptr<SharedLibrary> library = SharedLibrary::Load(planted, &error);
    ASSERT_NE(library, nullptr) << "the planted library does not load by its path: " << error;
    EXPECT_NE(library->Symbol("tlvr_planted"), nullptr);
  }
  testing::TempDir dir;
  fs::copy_file(PathOf(planted), PathOf(dir.File(XvidLibraryName())));
  const fs::path before = fs::current_path();
  fs::current_path(PathOf(dir.Path()));
  std::string error;
  const std::unique_ptr<SharedLibrary> library = SharedLibrary::Load(XvidLibraryName(), &error);
  fs::current_path(before);
  // The system's own library, where it is installed, is fine.
  if (library) {
    EXPECT_EQ(library->Symbol("tlvr_planted"), nullptr)
        << XvidLibraryName() << " was loaded from the current folder";
  }
}

}  // namespace
}  // namespace tlvr
