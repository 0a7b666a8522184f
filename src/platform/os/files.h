#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tlvr {

// Paths are UTF-8 strings everywhere in the program; these helpers and the
// File class below turn them into what the operating system takes.

// The folder holding the running executable, with a trailing '/'.
std::string ExecutableDirectory();

// Creates `path` and any missing parents. True when the folder exists after.
bool ForceDirectories(const std::string& path);

// What CreateFolder did.
enum class FolderCreation { Created, AlreadyThere, Failed };

// Creates the one folder `path` (its parent must exist) for the running user
// alone: mode 0700 on POSIX systems, whatever the umask; on Windows an access
// list that grants the user alone, not inherited from the parent. What is
// created in it inherits that on Windows. On Failed, the thread's last system
// error says why.
FolderCreation CreateFolder(const std::string& path);

// Why the existing folder `path` cannot be trusted with the running user's
// private files; "" when it can. It must be a folder itself (not a symbolic
// link, nor a Windows junction), belong to the running user, and let no other
// user create, rename or delete files in it. On POSIX systems a folder its
// group may write in passes when that group is the user's own (named like
// the user, nobody else listed in it), as a umask of 002 leaves folders.
// The reason names the folder.
std::string PrivateFolderProblem(const std::string& path);

// True when the running user may create files in the folder `path`; when
// not, the thread's last system error says why.
bool FolderWritable(const std::string& path);

// True when `path` names an existing file (links are followed).
bool FileExists(const std::string& path);

// Makes the entries of the folder holding `path` durable, so that a file
// created there and synced survives a power cut under its name. True on
// success; false leaves the reason in the last system error. Windows file
// systems keep their folders durable themselves: always true there.
bool SyncFolderOf(const std::string& path);

// When the file at `path` was last written, to the file system's own
// precision (std::filesystem keeps whole seconds only, with mingw's standard
// library); nullopt when that cannot be read.
std::optional<std::filesystem::file_time_type> LastWriteTime(const std::string& path);

// Removes the file at `path`. True when it was removed.
bool DeleteFile(const std::string& path);

// Renames `from` to `to`, replacing a file at `to`. True when it worked; when
// not, the thread's last system error says why.
bool RenameFile(const std::string& from, const std::string& to);

// The path `utf8` names, for std::filesystem, and back.
std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

// This process's identifier.
uint32_t ProcessId();

// The calling thread's last system error (errno, or the last Win32 error),
// and the system's text for an error code ("No space left on device").
int LastSystemError();
std::string SystemErrorText(int error);
// Sets the calling thread's last system error, for a stand-in of a system
// call that fails as the real one would.
void SetLastSystemError(int error);

// True when system error `error` says that a name is taken already (a file
// created as new found one there).
bool NameTaken(int error);

}  // namespace tlvr
