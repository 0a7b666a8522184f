/*
 * Builds a security descriptor whose access list has a single entry, full access for the user in
 * the process token. The attributes point at the descriptor, the descriptor at the list, and all
 * three live in the object, so it must outlive each use of its attributes.
 */
#include "platform/os/user_only_windows.h"

#include <sddl.h>

#include "platform/os/windows_text.h"

namespace tlvr {

// The SID pointer in the result leads into the same buffer: moving the vector keeps it valid,
// while a copy would still point into the first one.
std::vector<BYTE> RunningUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // asks for the size
  std::vector<BYTE> user(size);
  const bool read = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  // CloseHandle may change the last error, so the reason is carried across it.
  const DWORD why = GetLastError();
  CloseHandle(token);  // queried only
  SetLastError(why);
  if (!read) return {};
  return user;
}

std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    return domainSize > 0 ? Utf8FromWide(domain) + "\\" + Utf8FromWide(name) : Utf8FromWide(name);
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string result = Utf8FromWide(text);
  LocalFree(text);
  return result;
}

UserOnlyAccess::UserOnlyAccess(bool folder) {
  user_ = RunningUser();
  if (user_.empty()) return;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
  // ACCESS_ALLOWED_ACE already counts the SID's first 4 bytes, so the list has room to spare: a
  // 28-byte SID gets 8 + 12 + 28 = 48 bytes and uses 44.
  list_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  auto* list = reinterpret_cast<ACL*>(list_.data());
  const DWORD inherit = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  ready_ = InitializeAcl(list, static_cast<DWORD>(list_.size()), ACL_REVISION) &&
           AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) &&
           // Not merged with what the parent folder hands down.
           SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

}  // namespace tlvr
