#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <vector>

#include "platform/os/files.h"
#include "platform/os/thread_pool.h"
#include "recording/capture_frame.h"
#include "recording/frame_folder.h"
#include "recording/frame_queue.h"
#include "recording/recording_state.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/os/user_only_windows.h"
#include "platform/os/windows_text.h"
#else
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tlvr {
namespace {

namespace fs = std::filesystem;

// What the system says of a path through a file, as if through a folder.
#ifdef _WIN32
const std::string kNotAFolder = SystemErrorText(ERROR_PATH_NOT_FOUND);
#else
const std::string kNotAFolder = "Not a directory";
#endif

TEST(FrameFolder, TempBesideTheExecutableCreatedOnEveryCall) {
  const std::string expected = ExecutableDirectory() + "temp";
  fs::remove_all(PathOf(expected));
  EXPECT_EQ(GetPath(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  // Where the lock is a file inside the folder (Windows), the folder cannot
  // be removed while the process holds it; elsewhere it can, and is made
  // again.
  std::error_code ignored;
  fs::remove_all(PathOf(expected), ignored);
  EXPECT_EQ(GetFileName(12), expected + "/12.bmp");
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(FrameFileName("/x/temp", 1000), "/x/temp/1000.bmp");
}

// Paints every copy in one colour, or fails like a screen that went away.
class FakeScreen : public ScreenSource {
 public:
  CopyResult Copy(const TRect& area, Bitmap& out) override {
    out.Resize(area.Width(), area.Height(), 32);
    for (int32_t y = 0; y < out.Height(); ++y)
      for (int32_t x = 0; x < out.Width(); ++x) out.SetPixel(x, y, 0x336699);
    return CopyResult::Ok();
  }
};

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(PathOf(folder))) {
    names.insert(Utf8Of(entry.path().filename()));
  }
  return names;
}

// FilesIn, less the lock's own file where the system locks a file inside
// the folder.
std::set<std::string> FramesIn(const std::string& folder) {
  std::set<std::string> names = FilesIn(folder);
  std::erase_if(names, [](const std::string& name) { return FolderLock::IsLockFile(name); });
  return names;
}

// Captures on many threads at once, ending in any order: one file per
// number, and the queue hands the frames on in number order, each with its
// picture while pictures are left to lend, and by number alone after.
TEST(CaptureFrame, ConcurrentCapturesLeaveOneFilePerNumberAndQueueInOrder) {
  testing::TempDir dir;
  FakeScreen screen;
  constexpr int kCaptures = 200;
  constexpr size_t kPictures = 6;
  auto frames = std::make_shared<FrameQueue>(kPictures);
  auto session = std::make_shared<RecordingSession>(frames);
  Recording = true;
  const CaptureSetup setup{{0, 0, 31, 17}, dir.File("temp"), &screen, nullptr, session};
  ThreadPool pool(16);
  for (int n = 1; n <= kCaptures; ++n) pool.Run([&setup, n] { CaptureFrame(setup, n); });
  pool.Drain();
  Recording = false;

  std::set<std::string> expected;
  for (int n = 1; n <= kCaptures; ++n) expected.insert(std::to_string(n) + ".bmp");
  EXPECT_EQ(FilesIn(setup.folder), expected);   // no gap, no duplicate, no leftover
  EXPECT_EQ(frames->PicturesOut(), kPictures);  // nobody gave any back yet
  frames->End(kCaptures);
  int withPicture = 0;
  for (int n = 1; n <= kCaptures; ++n) {
    FrameQueue::Frame frame = frames->Take(n, std::chrono::milliseconds(0));
    ASSERT_EQ(frame.kind, FrameQueue::Frame::Kind::Saved) << n;
    ASSERT_EQ(frame.number, n);
    if (frame.picture) {
      ++withPicture;
      EXPECT_EQ(frame.picture->Pixel(30, 16), 0x336699u);
      frames->GiveBack(std::move(frame.picture));
    }
  }
  EXPECT_EQ(withPicture, static_cast<int>(kPictures));
  EXPECT_EQ(frames->PicturesOut(), 0u);
  EXPECT_EQ(frames->Take(kCaptures + 1, std::chrono::milliseconds(0)).kind,
            FrameQueue::Frame::Kind::End);
}

// Fails every copy, as a screen that went away or refused one copy.
class FailingScreen : public ScreenSource {
 public:
  explicit FailingScreen(CopyResult result) : result_(std::move(result)) {}
  CopyResult Copy(const TRect&, Bitmap&) override { return result_; }

 private:
  CopyResult result_;
};

TEST(CaptureFrame, FailuresUseTheNumberLeaveNoFileAndSayWhy) {
  testing::TempDir dir;
  FakeScreen screen;
  FailingScreen refusing(CopyResult::Failure("BadMatch from GetImage"));
  FailingScreen gone(CopyResult::Lost("the connection to the X server was lost"));
  std::ofstream(dir.File("blocker")) << "a file where the folder should be";
  const std::string throughAFile = "blocker/temp/1.bmp: " + kNotAFolder;
  struct Case {
    const char* what;
    TRect area;
    std::string folder;
    ScreenSource* screen;
    const char* unsavedReason;   // "" when no save failed
    const char* uncopiedReason;  // "" when no copy failed
    bool stops;                  // the recording should stop
  };
  const Case cases[] = {
      {"folder cannot be made",
       {0, 0, 8, 8},
       dir.File("blocker/temp"),
       &screen,
       throughAFile.c_str(),
       "",
       true},
      {"zero width", {5, 5, 5, 9}, dir.File("temp"), &screen, "", "empty", false},
      {"negative height", {5, 5, 9, 1}, dir.File("temp"), &screen, "", "empty", false},
      {"no screen", {0, 0, 8, 8}, dir.File("temp"), nullptr, "", "no screen", true},
      {"one copy refused", {0, 0, 8, 8}, dir.File("temp"), &refusing, "", "BadMatch", false},
      {"screen gone", {0, 0, 8, 8}, dir.File("temp"), &gone, "", "X server was lost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureProblems problems;
    const CaptureSetup setup{c.area, c.folder, c.screen, &problems, nullptr};
    EXPECT_NO_THROW(CaptureFrame(setup, 1));
    EXPECT_FALSE(FileExists(FrameFileName(c.folder, 1)));
    const CaptureProblems::Report report = problems.Read();
    EXPECT_EQ(report.unsaved, *c.unsavedReason ? 1 : 0);
    EXPECT_NE(report.unsavedReason.find(c.unsavedReason), std::string::npos)
        << report.unsavedReason;
    EXPECT_EQ(report.uncopied, *c.uncopiedReason ? 1 : 0);
    EXPECT_NE(report.uncopiedReason.find(c.uncopiedReason), std::string::npos)
        << report.uncopiedReason;
    EXPECT_EQ(problems.StopRequested(), c.stops);
  }
  EXPECT_FALSE(fs::exists(dir.File("temp")) && !fs::is_empty(dir.File("temp")));
}

// Where frames wait when the program's own folder cannot be written (an
// installed copy), and two copies running at once.
TEST(FrameFolder, FallsBackToTheUserCacheAndNeverSharesAFolder) {
  testing::TempDir dir;
  const std::string program = dir.File("bin/");
  const std::string cache = dir.File("cache");
  ASSERT_TRUE(ForceDirectories(program));
  const std::vector<std::string> places = FrameFolderPlaces(program, cache);
  ASSERT_EQ(places, (std::vector<std::string>{program + "temp", cache + "/telvrin/temp"}));

  std::vector<LockedFolder> held;
  auto choose = [&] {
    held.push_back(ChooseFrameFolder(places));
    return held.back().path;
  };
  EXPECT_EQ(choose(), program + "temp");
  EXPECT_EQ(choose(), program + "temp-2");  // the first is locked by another copy
  held[0].lock.reset();                     // that copy ended
  EXPECT_EQ(choose(), program + "temp");

  // A place that cannot be made (here a file stands where the folder would
  // be; for an installed copy, a folder only root may write): the cache.
  held.clear();
  fs::remove_all(program + "temp");
  std::ofstream(program + "temp") << "in the way";
  EXPECT_EQ(choose(), cache + "/telvrin/temp");
  EXPECT_EQ(choose(), cache + "/telvrin/temp-2");
  EXPECT_TRUE(fs::is_regular_file(program + "temp"));  // left alone
}

// The folder is locked, as the process's own frame folder is: the lock is
// never taken for a frame.
TEST(FrameFolder, ANewRecordingMovesEarlierFramesAsideIntoADatedFolder) {
  testing::TempDir dir;
  const std::string folder = dir.File("temp");
  const LockedFolder locked = ChooseFrameFolder({folder});
  ASSERT_EQ(locked.path, folder) << locked.error;
  std::string error;
  EXPECT_EQ(MoveAsideEarlierFrames(folder, 46006.5, &error), "");  // nothing there
  EXPECT_EQ(error, "");

  // Only the program's own files move; whatever else is there is someone
  // else's and stays.
  const std::set<std::string> frames{"1.bmp", "5.bmp", "999999999.bmp", ".7.bmp.123.1",
                                     "movie.note"};
  const std::set<std::string> others{"notes.txt", "0007.bmp", "photo.bmp", ".hidden",
                                     "movie.note.txt"};
  for (const std::string& name : frames) std::ofstream(folder + "/" + name) << name;
  for (const std::string& name : others) std::ofstream(folder + "/" + name) << name;
  fs::create_directory(folder + "/12.bmp");  // a folder is nobody's frame either
  // 2025-12-15 12:00:00 local time, as days since 1899-12-30.
  const TDateTime noon = 46006.5;
  const std::string kept = MoveAsideEarlierFrames(folder, noon, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(kept, folder + "-kept-20251215-120000");
  std::set<std::string> staying = others;
  staying.insert("12.bmp");
  EXPECT_EQ(FramesIn(folder), staying);
  EXPECT_EQ(FilesIn(kept), frames);
  EXPECT_EQ(MoveAsideEarlierFrames(folder, noon, &error), "");  // nothing of ours left

  // Another crash in the same second: a second kept folder, the first untouched.
  std::ofstream(folder + "/2.bmp") << "2";
  EXPECT_EQ(MoveAsideEarlierFrames(folder, noon, &error), kept + "-2");
  EXPECT_EQ(FilesIn(kept).size(), frames.size());
}

// The names of the program's own files in a frame folder, and nothing else.
// A kept folder is removed only when empty, and only when it is a folder
// of its own: a link named like it is neither followed nor removed.
TEST(FrameFolder, OnlyAnEmptyKeptFolderIsRemoved) {
  struct Case {
    const char* what;
    bool holdsAFile;
    bool isALink;
    bool removed;
  };
  std::vector<Case> cases = {
      {"empty", false, false, true},
      {"holding a file", true, false, false},
  };
#ifndef _WIN32
  cases.push_back({"a link to an empty folder", false, true, false});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string target = dir.File("temp-kept-20261215-093000");
    ASSERT_TRUE(ForceDirectories(target));
    if (c.holdsAFile) std::ofstream(target + "/notes.txt") << "not a frame";
    std::string kept = target;
#ifndef _WIN32
    if (c.isALink) {
      kept = dir.File("temp-kept-20261215-093001");
      ASSERT_EQ(symlink(target.c_str(), kept.c_str()), 0);
    }
#endif
    EXPECT_EQ(RemoveEmptyKeptFolder(kept), c.removed);
    EXPECT_EQ(fs::exists(fs::symlink_status(PathOf(kept))), !c.removed);
    EXPECT_TRUE(fs::exists(PathOf(target)) || c.removed);
  }
}

TEST(FrameFolder, KnowsItsOwnFilesByName) {
  const struct {
    const char* name;
    int32_t number;  // FrameNumberOf
    bool ours;       // IsFrameFolderFile
  } cases[] = {
      {"1.bmp", 1, true},
      {"12.bmp", 12, true},
      {"999999999.bmp", 999999999, true},
      {"2147483647.bmp", 2147483647, true},
      {"2147483648.bmp", 0, false},  // past any number handed out
      {"0.bmp", 0, false},
      {"0007.bmp", 0, false},
      {"-7.bmp", 0, false},
      {"+7.bmp", 0, false},
      {"7.BMP", 0, false},
      {"7.bmp.txt", 0, false},
      {".bmp", 0, false},
      {"notes.txt", 0, false},
      {".7.bmp.123.1", 0, true},  // a frame being saved
      {".7.bmp.123", 0, false},
      {".7.bmp.x.1", 0, false},
      {".07.bmp.123.1", 0, false},
      {".notes.123.1", 0, false},
      {"movie.note", 0, true},  // the note naming the movie being written
      {"Movie.note", 0, false},
      {"movie.note.1", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FrameNumberOf(c.name), c.number);
    EXPECT_EQ(IsFrameFolderFile(c.name), c.ours);
  }
}

// Someone deletes the frame folder during a recording. The next frame makes
// it again and locks it again, so a second copy of the program started then
// takes a folder of its own. And when a second copy made and took the name
// first, no frame of ours goes into its folder: the recording stops, saying
// why.
TEST(FrameFolder, AFolderRemovedWhileRecordingIsLockedAgainOrNotUsed) {
  testing::TempDir dir;
  const std::string place = dir.File("temp");
  const LockedFolder ours = ChooseFrameFolder({place});
  ASSERT_EQ(ours.path, place) << ours.error;
  FakeScreen screen;
  CaptureProblems problems;
  const CaptureSetup setup{{0, 0, 8, 8}, ours.path, &screen, &problems, nullptr};
  CaptureFrame(setup, 1);
  ASSERT_TRUE(FileExists(FrameFileName(place, 1)));

  // Renamed away rather than deleted, where the system will not delete a
  // folder whose lock is held.
  std::error_code failure;
  fs::rename(PathOf(place), PathOf(place + "-gone"), failure);
  if (failure) GTEST_SKIP() << "the system keeps a locked folder in place: " << failure.message();
  CaptureFrame(setup, 2);
  EXPECT_TRUE(FileExists(FrameFileName(place, 2)));
  const LockedFolder second = ChooseFrameFolder({place});
  EXPECT_EQ(second.path, place + "-2") << "the folder made again is not locked";
  EXPECT_EQ(problems.Read().unsaved, 0) << problems.Read().unsavedReason;

  fs::rename(PathOf(place), PathOf(place + "-gone-too"));
  const LockedFolder third = ChooseFrameFolder({place});  // started while it was gone
  ASSERT_EQ(third.path, place) << third.error;
  CaptureFrame(setup, 3);
  EXPECT_FALSE(FileExists(FrameFileName(place, 3)));
  EXPECT_TRUE(FramesIn(place).empty());
  const CaptureProblems::Report report = problems.Read();
  EXPECT_EQ(report.unsaved, 1);
  EXPECT_NE(report.unsavedReason.find("another copy of the program"), std::string::npos)
      << report.unsavedReason;
  EXPECT_TRUE(problems.StopRequested());
}

#ifndef _WIN32
// The mode bits of `path` itself.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Under a umask that leaves everything open, the folders made for frames and
// the frames in them are still the user's alone.
TEST(FrameFolder, FoldersAndFramesAreTheUsersAloneWhateverTheUmask) {
  testing::TempDir dir;
  const std::string program = dir.File("bin/");
  const std::string cache = dir.File("cache");
  ASSERT_TRUE(ForceDirectories(program));
  const mode_t saved = umask(0);
  const LockedFolder beside = ChooseFrameFolder(FrameFolderPlaces(program, cache));
  std::ofstream(program + "temp-2") << "in the way";  // the next copy goes to the cache
  const LockedFolder cached = ChooseFrameFolder(FrameFolderPlaces(program, cache));
  FakeScreen screen;
  CaptureProblems problems;
  CaptureFrame({{0, 0, 8, 8}, beside.path, &screen, &problems, nullptr}, 1);
  CaptureFrame({{0, 0, 8, 8}, cached.path, &screen, &problems, nullptr}, 1);
  std::string error;
  const std::string kept = MoveAsideEarlierFrames(beside.path, 46006.5, &error);
  umask(saved);

  ASSERT_EQ(beside.path, program + "temp") << beside.error;
  ASSERT_EQ(cached.path, cache + "/telvrin/temp") << cached.error;
  EXPECT_EQ(problems.Read().unsaved, 0) << problems.Read().unsavedReason;
  for (const std::string& folder : {beside.path, cache, cache + "/telvrin", cached.path, kept}) {
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
  for (const std::string& frame : {FrameFileName(cached.path, 1), FrameFileName(kept, 1)}) {
    EXPECT_EQ(ModeOf(frame), 0600u) << frame;
  }
}

// True when the running user's primary group is its own: named like the
// user, nobody else listed in it.
bool PrimaryGroupIsOwn() {
  const passwd* user = getpwuid(geteuid());
  const group* primary = getgrgid(getegid());
  if (user == nullptr || primary == nullptr) return false;
  const std::string name = user->pw_name;
  if (name != primary->gr_name) return false;
  for (char** member = primary->gr_mem; *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  return true;
}

// A "temp" beside the program that is a link, someone else's, or open to
// others' writing is left exactly as it is, and the frames wait in the cache
// instead. One only the user's own group may write in, as a umask of 002
// leaves it, is used.
TEST(FrameFolder, ATempThatIsNotPrivateIsLeftForTheCache) {
  const bool root = geteuid() == 0;
  constexpr uid_t kOtherUser = 65534;  // nobody
  constexpr gid_t kOtherGroup = 65534;
  struct Case {
    const char* what;
    bool needsRoot;
    const char* reason;  // "" when the folder is used
    // Makes `temp` (a notes.txt in it); false when the system refused.
    std::function<bool(const std::string& temp, const std::string& elsewhere)> make;
  };
  auto folder = [](const std::string& temp, mode_t mode, uid_t owner, gid_t group) {
    return mkdir(temp.c_str(), 0700) == 0 && chown(temp.c_str(), owner, group) == 0 &&
           chmod(temp.c_str(), mode) == 0;
  };
  const Case cases[] = {
      {"a symbolic link to a folder of the user's", false, "is a symbolic link",
       [](const std::string& temp, const std::string& elsewhere) {
         return fs::create_directory(elsewhere) && symlink(elsewhere.c_str(), temp.c_str()) == 0;
       }},
      {"writable by every user", false, "every user may write in",
       [&](const std::string& temp, const std::string&) {
         return folder(temp, 0777, geteuid(), getegid());
       }},
      {"writable by every user, sticky", false, "every user may write in",
       [&](const std::string& temp, const std::string&) {
         return folder(temp, 01777, geteuid(), getegid());
       }},
      {"another user's", true, "belongs to",
       [&](const std::string& temp, const std::string&) {
         return folder(temp, 0755, kOtherUser, kOtherGroup);
       }},
      {"writable by a group of others", true, "may write in",
       [&](const std::string& temp, const std::string&) {
         return folder(temp, 0775, geteuid(), kOtherGroup);
       }},
      {"writable by the user's own group", false, "",
       [&](const std::string& temp, const std::string&) {
         return folder(temp, 0775, geteuid(), getegid());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) {
      std::cout << "not run without root: " << c.what << "\n";
      continue;
    }
    if (!*c.reason && !PrimaryGroupIsOwn()) {
      std::cout << "not run, the user's primary group is not its own: " << c.what << "\n";
      continue;
    }
    testing::TempDir dir;
    const std::string program = dir.File("bin/");
    const std::string cache = dir.File("cache");
    const std::string temp = program + "temp";
    ASSERT_TRUE(ForceDirectories(program));
    ASSERT_TRUE(c.make(temp, dir.File("elsewhere")));
    std::ofstream(temp + "/notes.txt") << "someone's";
    std::ofstream(temp + "/5.bmp") << "someone's";
    struct stat before {};
    ASSERT_EQ(lstat(temp.c_str(), &before), 0);

    const LockedFolder chosen = ChooseFrameFolder(FrameFolderPlaces(program, cache));
    if (!*c.reason) {
      EXPECT_EQ(chosen.path, temp) << chosen.passedOver;
      continue;
    }
    EXPECT_EQ(chosen.path, cache + "/telvrin/temp") << chosen.error;
    EXPECT_NE(chosen.passedOver.find(temp), std::string::npos) << chosen.passedOver;
    EXPECT_NE(chosen.passedOver.find(c.reason), std::string::npos) << chosen.passedOver;
    struct stat after {};
    ASSERT_EQ(lstat(temp.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(FilesIn(temp), (std::set<std::string>{"5.bmp", "notes.txt"}));
    EXPECT_FALSE(fs::exists(program + "temp-2"));
  }
}
#else
// The text of `sid` ("S-1-5-18").
std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string result = Utf8FromWide(text);
  LocalFree(text);
  return result;
}

// The accounts (as SIDs) that `path`'s access list allows anything to on
// `path` itself; "everyone" when it has no list.
std::set<std::string> Grantees(const std::string& path) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::set<std::string> sids;
  if (GetNamedSecurityInfoW(WideFromUtf8(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot read the access list of " << path;
    return sids;
  }
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(list, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    sids.insert(SidText(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart));
  }
  if (list == nullptr) sids.insert("everyone");
  LocalFree(descriptor);
  return sids;
}

// The folders made for frames, and the frames in them, are the user's alone,
// whatever the folder they are made in would hand down.
TEST(FrameFolder, FoldersAndFramesAreTheUsersAlone) {
  testing::TempDir dir;
  const std::string program = dir.File("bin/");
  const std::string cache = dir.File("cache");
  ASSERT_TRUE(ForceDirectories(program));
  const LockedFolder beside = ChooseFrameFolder(FrameFolderPlaces(program, cache));
  std::ofstream(program + "temp-2") << "in the way";  // the next copy goes to the cache
  const LockedFolder cached = ChooseFrameFolder(FrameFolderPlaces(program, cache));
  ASSERT_EQ(beside.path, program + "temp") << beside.error;
  ASSERT_EQ(cached.path, cache + "/telvrin/temp") << cached.error;
  FakeScreen screen;
  CaptureProblems problems;
  CaptureFrame({{0, 0, 8, 8}, beside.path, &screen, &problems, nullptr}, 1);
  CaptureFrame({{0, 0, 8, 8}, cached.path, &screen, &problems, nullptr}, 1);
  EXPECT_EQ(problems.Read().unsaved, 0) << problems.Read().unsavedReason;
  std::string error;
  const std::string kept = MoveAsideEarlierFrames(beside.path, 46006.5, &error);
  std::vector<BYTE> user = RunningUser();
  ASSERT_FALSE(user.empty());
  const std::string self = SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  // The user, and the system's own account and the administrators', which
  // may open anything anyway.
  const std::set<std::string> allowed{self, "S-1-5-18", "S-1-5-32-544"};
  for (const std::string& path : {beside.path, cache, cache + "/telvrin", cached.path, kept,
                                  FrameFileName(cached.path, 1), FrameFileName(kept, 1)}) {
    SCOPED_TRACE(path);
    const std::set<std::string> grantees = Grantees(path);
    EXPECT_TRUE(grantees.count(self));
    for (const std::string& sid : grantees) EXPECT_TRUE(allowed.count(sid)) << sid;
  }
}

// A "temp" beside the program that every user may write in is left as it
// is, and the frames wait in the cache instead.
TEST(FrameFolder, ATempOthersMayWriteInIsLeftForTheCache) {
  testing::TempDir dir;
  const std::string program = dir.File("bin/");
  const std::string cache = dir.File("cache");
  const std::string temp = program + "temp";
  ASSERT_TRUE(ForceDirectories(temp));
  std::ofstream(temp + "/5.bmp") << "someone's";
  EXPLICIT_ACCESS_W everyone{};
  wchar_t world[] = L"EVERYONE";
  BuildExplicitAccessWithNameW(&everyone, world, FILE_ALL_ACCESS, SET_ACCESS,
                               SUB_CONTAINERS_AND_OBJECTS_INHERIT);
  PACL list = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &everyone, nullptr, &list), ERROR_SUCCESS);
  std::wstring wide = WideFromUtf8(temp);
  const DWORD set = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, list, nullptr);
  LocalFree(list);
  ASSERT_EQ(set, ERROR_SUCCESS);

  const LockedFolder chosen = ChooseFrameFolder(FrameFolderPlaces(program, cache));
  EXPECT_EQ(chosen.path, cache + "/telvrin/temp") << chosen.error;
  EXPECT_NE(chosen.passedOver.find("may write in " + temp), std::string::npos) << chosen.passedOver;
  EXPECT_EQ(FilesIn(temp), std::set<std::string>{"5.bmp"});
}
#endif

}  // namespace
}  // namespace tlvr
