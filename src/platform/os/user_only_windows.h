#pragma once

// Access lists for files and folders only the running user may open: what
// the program makes for frames, which are pictures of the user's screen.
// Windows builds only.

#include <windows.h>

#include <string>
#include <vector>

namespace tlvr {

// Security attributes granting the running user alone every right, and
// nobody else any: the parent's access list is not inherited. For a folder
// (`folder`), what is made in it later inherits the same.
class UserOnlyAccess {
 public:
  explicit UserOnlyAccess(bool folder);
  UserOnlyAccess(const UserOnlyAccess&) = delete;
  UserOnlyAccess& operator=(const UserOnlyAccess&) = delete;

  // For CreateFileW and CreateDirectoryW; nullptr when the user's identity
  // could not be read, with the reason in the thread's last error. Then
  // nothing should be made: it would get the parent's access list.
  SECURITY_ATTRIBUTES* Attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> user_;  // TOKEN_USER
  std::vector<BYTE> list_;  // ACL
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// The running user's token's identity (a TOKEN_USER), empty when it cannot
// be read (the reason in the thread's last error).
std::vector<BYTE> RunningUser();

// The account a SID names ("DOMAIN\name"), or the SID's text when it names
// none.
std::string AccountName(PSID sid);

}  // namespace tlvr
