/*
 * Exercises the file helpers on the real file system; the tests that write do so in a TempDir of
 * their own, so none relies on another's leftovers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

TEST(Files, ExecutableDirectoryHoldsThisProgram) {
  const std::string folder = ExecutableDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // The name is appended without a separator, so this needs the trailing slash checked above, and
  // a test binary built as platform_tests.
  EXPECT_TRUE(FileExists(folder + "platform_tests"));
}

TEST(Files, ForceDirectoriesExistsDeleteFile) {
  testing::TempDir dir;
  const std::string nested = dir.File("a/b/c");
  EXPECT_TRUE(ForceDirectories(nested));
  EXPECT_TRUE(ForceDirectories(nested));  // already there: still fine
  EXPECT_FALSE(FileExists(nested));       // a folder is not a file

  const std::string file = nested + "/1.bmp";
  std::ofstream(file) << "x";
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(DeleteFile(file));

  // A regular file in the way: the folder cannot be made.
  std::ofstream(dir.File("blocker")) << "x";
  EXPECT_FALSE(ForceDirectories(dir.File("blocker/temp")));
}

TEST(Files, FileExistsFollowsLinks) {
  testing::TempDir dir;
  std::ofstream(dir.File("target")) << "x";
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  // symlink() does not need its target to exist, so this succeeds although nothing creates
  // "missing".
  ASSERT_EQ(symlink(dir.File("missing").c_str(), dir.File("dangling").c_str()), 0);
  EXPECT_TRUE(FileExists(dir.File("link")));
  EXPECT_FALSE(FileExists(dir.File("dangling")));
}

}  // namespace
}  // namespace tlvr
