#include <windows.h>

#include <aclapi.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "platform/os/user_only_windows.h"
#include "platform/os/windows_text.h"

// windows.h names DeleteFileW DeleteFile as well; ours is the UTF-8 one.
#undef DeleteFile

namespace tlvr {

std::string ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // Without a name the current folder is the least surprising place.
    if (length == 0) return "./";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut short: ask again with more room
  }
  std::string folder = Utf8FromWide(path);
  const size_t slash = folder.find_last_of("\\/");
  folder.erase(slash == std::string::npos ? 0 : slash);
  // One separator throughout: the rest of the program joins names with '/'.
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder + '/';
}

FolderCreation CreateFolder(const std::string& path) {
  UserOnlyAccess access(true);
  if (access.Attributes() == nullptr) return FolderCreation::Failed;  // with the token's error
  if (CreateDirectoryW(WideFromUtf8(path).c_str(), access.Attributes())) {
    return FolderCreation::Created;
  }
  return GetLastError() == ERROR_ALREADY_EXISTS ? FolderCreation::AlreadyThere
                                                : FolderCreation::Failed;
}

namespace {

// Rights over a folder that let their holder put files in it, take them
// out or rename them, or hand itself such rights.
constexpr ACCESS_MASK kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;

// True for the accounts that may change any folder anyway: the system's own
// and the administrators'.
bool SystemAccount(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

}  // namespace

std::string PrivateFolderProblem(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return "cannot look at " + path + ": " + Win32ErrorText(GetLastError());
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return path + " is a link (a reparse point)";
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return path + " is not a folder";

  PSID owner = nullptr;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &list, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) {
    return "cannot read who may write in " + path + ": " + Win32ErrorText(read);
  }
  std::string problem;
  const std::vector<BYTE> user = RunningUser();
  const PSID self =
      user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  if (self == nullptr) {
    problem = "cannot tell who runs the program: " + Win32ErrorText(GetLastError());
  } else if (owner == nullptr || !EqualSid(owner, self)) {
    problem = path + " belongs to " + (owner ? AccountName(owner) : std::string("nobody")) +
              ", not to " + AccountName(self);
  } else if (list == nullptr) {
    problem = "every user may write in " + path;  // no access list: everything is allowed
  } else {
    for (DWORD i = 0; i < list->AceCount && problem.empty(); ++i) {
      void* entry = nullptr;
      if (!GetAce(list, i, &entry)) {
        problem = "cannot read who may write in " + path + ": " + Win32ErrorText(GetLastError());
        break;
      }
      const auto* header = static_cast<const ACE_HEADER*>(entry);
      // Entries only handed down to what is made inside do not apply here;
      // refusals only take rights away.
      if ((header->AceFlags & INHERIT_ONLY_ACE) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        continue;
      }
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      if ((allowed->Mask & kChangeRights) == 0 || EqualSid(sid, self) || SystemAccount(sid) ||
          IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) {
        continue;
      }
      problem = AccountName(sid) + " may write in " + path;
    }
  }
  LocalFree(descriptor);
  return problem;
}

bool FolderWritable(const std::string& path) {
  // Access rights on Windows are best learnt by trying: create a file that
  // goes away when closed.
  const std::wstring probe =
      WideFromUtf8(path + "/.write-test-" + std::to_string(GetCurrentProcessId()));
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);  // deletes it; nothing was written
  return true;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SyncFolderOf(const std::string&) {
  return true;  // NTFS journals its folders' entries itself
}

std::optional<std::filesystem::file_time_type> LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before 1970.
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  const std::chrono::sys_time<Ticks> written{Ticks(static_cast<int64_t>(ticks)) -
                                             std::chrono::seconds(11644473600)};
  return std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(
      std::chrono::file_clock::from_sys(written));
}

bool DeleteFile(const std::string& path) {
  return ::DeleteFileW(WideFromUtf8(path).c_str()) != 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(WideFromUtf8(utf8));
}

std::string Utf8Of(const std::filesystem::path& path) {
  return Utf8FromWide(path.wstring());
}

uint32_t ProcessId() {
  return static_cast<uint32_t>(GetCurrentProcessId());
}

int LastSystemError() {
  return static_cast<int>(GetLastError());
}

void SetLastSystemError(int error) {
  SetLastError(static_cast<DWORD>(error));
}

std::string SystemErrorText(int error) {
  return Win32ErrorText(static_cast<unsigned long>(error));
}

bool NameTaken(int error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

}  // namespace tlvr
