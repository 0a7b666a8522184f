#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/os/file.h"
#include "platform/os/files.h"
#include "platform/os/user_folders.h"
#include "support/temp_dir.h"

#ifdef _WIN32
// After our headers: windows.h names DeleteFileW DeleteFile as well, and
// ours is the UTF-8 one.
#include <windows.h>
#undef DeleteFile
#endif

namespace tlvr {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kThisProgram = "os_tests.exe";
#else
constexpr const char* kThisProgram = "os_tests";
#endif

// The names in `folder` as the system lists them, in UTF-8.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(PathOf(folder))) {
    names.insert(Utf8Of(entry.path().filename()));
  }
  return names;
}

std::string Contents(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(PathOf(path), std::ios::binary) << text;
}

TEST(Files, ExecutableDirectoryHoldsThisProgram) {
  const std::string folder = ExecutableDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder.find('\\'), std::string::npos) << "one separator throughout: " << folder;
  EXPECT_TRUE(FileExists(folder + kThisProgram)) << folder;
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

// Names outside ASCII, one needing a UTF-16 surrogate pair too, reach the file
// system unchanged through every helper, and come back the same in listings.
TEST(Files, NonAsciiNamesRoundTrip) {
  testing::TempDir dir;
  const std::string parent = dir.File("pasta \xC3\xA7");     // "pasta ç"
  const std::string folder = parent + "/\xC3\xB1";           // "ñ"
  const std::string first = "caf\xC3\xA9 \xE2\x82\xAC.bmp";  // "café €.bmp"
  const std::string second = "\xF0\x9F\x8E\xAC.bmp";         // a clapper board
  ASSERT_TRUE(ForceDirectories(folder));
  EXPECT_EQ(Names(parent), std::set<std::string>{"\xC3\xB1"});
  EXPECT_TRUE(FolderWritable(folder));

  File file = File::Open(folder + "/" + first, File::Mode::kCreateNew);
  ASSERT_TRUE(file) << SystemErrorText(LastSystemError());
  ByteRange part{"abc", 3};
  ASSERT_TRUE(file.WriteAt(&part, 1, 0));
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(FileExists(folder + "/" + first));
  EXPECT_EQ(Names(folder), std::set<std::string>{first});

  ASSERT_TRUE(RenameFile(folder + "/" + first, folder + "/" + second))
      << SystemErrorText(LastSystemError());
  EXPECT_FALSE(FileExists(folder + "/" + first));
  EXPECT_EQ(Names(folder), std::set<std::string>{second});
  File reader = File::Open(folder + "/" + second, File::Mode::kRead);
  char bytes[3] = {};
  ASSERT_TRUE(reader && reader.ReadAt(bytes, 3, 0));
  EXPECT_EQ(std::string(bytes, 3), "abc");
  reader.Close();

  EXPECT_TRUE(DeleteFile(folder + "/" + second));
  EXPECT_TRUE(Names(folder).empty());
}

TEST(Files, RenameFileReplacesAnExistingFile) {
  testing::TempDir dir;
  Write(dir.File("new"), "new");
  Write(dir.File("old"), "a longer old text");
  ASSERT_TRUE(RenameFile(dir.File("new"), dir.File("old"))) << SystemErrorText(LastSystemError());
  EXPECT_FALSE(FileExists(dir.File("new")));
  EXPECT_EQ(Contents(dir.File("old")), "new");

  EXPECT_FALSE(RenameFile(dir.File("new"), dir.File("old")));  // nothing to rename any more
  const int error = LastSystemError();
  EXPECT_NE(error, 0);
  EXPECT_FALSE(SystemErrorText(error).empty());
  EXPECT_EQ(Contents(dir.File("old")), "new");
}

// Each way of opening, on an existing and on a missing file: whether it
// opens, and what is left in the file afterwards.
TEST(File, OpenModes) {
  struct Case {
    const char* name;
    bool exists;
    File::Mode mode;
    bool opens;
    const char* left;  // the file's contents afterwards; nullptr: no file
  };
  const Case cases[] = {
      {"read", true, File::Mode::kRead, true, "old"},
      {"read a missing file", false, File::Mode::kRead, false, nullptr},
      {"truncate", true, File::Mode::kCreateOrTruncate, true, ""},
      {"create by truncating", false, File::Mode::kCreateOrTruncate, true, ""},
      {"create a new file", false, File::Mode::kCreateNew, true, ""},
      {"create a new file over one", true, File::Mode::kCreateNew, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("f");
    if (c.exists) Write(path, "old");
    File file = File::Open(path, c.mode);
    const int error = LastSystemError();
    EXPECT_EQ(static_cast<bool>(file), c.opens);
    if (!c.opens) {
      EXPECT_NE(error, 0) << "a failed open says why";
    }
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(FileExists(path), c.left != nullptr);
    if (c.left != nullptr) {
      EXPECT_EQ(Contents(path), c.left);
    }
  }
}

// Gathered writes at a position past the end (the gap reads as zeros),
// exact reads, and the length set shorter and longer.
TEST(File, WritesReadsAndTruncatesAtPositions) {
  testing::TempDir dir;
  const std::string path = dir.File("f");
  File writer = File::Open(path, File::Mode::kCreateOrTruncate);
  ASSERT_TRUE(writer);
  ByteRange parts[] = {{"hello", 5}, {"", 0}, {" world", 6}};
  ASSERT_TRUE(writer.WriteAt(parts, 3, 4));
  ByteRange over{"W", 1};
  ASSERT_TRUE(writer.WriteAt(&over, 1, 10));
  EXPECT_EQ(Contents(path), std::string("\0\0\0\0hello World", 15));

  File reader = File::Open(path, File::Mode::kRead);
  ASSERT_TRUE(reader);
  uint64_t size = 0;
  bool regular = false;
  ASSERT_TRUE(reader.Size(size, regular));
  EXPECT_EQ(size, 15u);
  EXPECT_TRUE(regular);
  char bytes[8] = {};
  ASSERT_TRUE(reader.ReadAt(bytes, 5, 10));
  EXPECT_EQ(std::string(bytes, 5), "World");
  EXPECT_FALSE(reader.ReadAt(bytes, 6, 10)) << "the file ends first";

  ASSERT_TRUE(writer.Truncate(9));
  ASSERT_TRUE(reader.Size(size, regular));
  EXPECT_EQ(size, 9u);
  ASSERT_TRUE(writer.Truncate(12));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(Contents(path), std::string("\0\0\0\0hello\0\0\0", 12));
}

#ifdef _WIN32
// %LOCALAPPDATA%, in UTF-8 with '/' as the separator and no trailing one.
TEST(UserFolders, CacheHomeIsTheLocalApplicationDataFolder) {
  wchar_t saved[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH * 2);
  ASSERT_GT(length, 0u);
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\Jos\u00E9\\AppData\\Local\\"));
  EXPECT_EQ(UserCacheHome(), "C:/Users/Jos\xC3\xA9/AppData/Local");
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
  EXPECT_EQ(UserCacheHome(), "");
  SetEnvironmentVariableW(L"LOCALAPPDATA", saved);
}
#else
// Links are a privilege on Windows; on POSIX systems a frame folder or a
// frame may well be one.
TEST(Files, FileExistsFollowsLinks) {
  testing::TempDir dir;
  std::ofstream(dir.File("target")) << "x";
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("missing").c_str(), dir.File("dangling").c_str()), 0);
  EXPECT_TRUE(FileExists(dir.File("link")));
  EXPECT_FALSE(FileExists(dir.File("dangling")));
}

// A file opened for reading is the file named, never what a link points to,
// and a FIFO opens at once, to be found not regular, instead of waiting for
// a writer that never comes.
TEST(File, ReadingFollowsNoLinkAndWaitsForNoWriter) {
  testing::TempDir dir;
  Write(dir.File("target"), "x");
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  File link = File::Open(dir.File("link"), File::Mode::kRead);
  EXPECT_FALSE(link);
  EXPECT_EQ(LastSystemError(), ELOOP);
  File fifo = File::Open(dir.File("fifo"), File::Mode::kRead);
  ASSERT_TRUE(fifo) << SystemErrorText(LastSystemError());
  uint64_t size = 0;
  bool regular = true;
  ASSERT_TRUE(fifo.Size(size, regular));
  EXPECT_FALSE(regular);
}
#endif

}  // namespace
}  // namespace tlvr
