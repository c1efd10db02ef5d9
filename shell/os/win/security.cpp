/*
 * Asks the process's own token who it runs as, calling advapi32 through its table of functions.
 * The elevation check reads one flag; make() builds a chain in which each link needs the one
 * before: the user's SID, an ACL naming it, a descriptor pointing to that ACL, and attributes
 * pointing to the descriptor. The first step that fails ends make() with its error.
 */
#include "win/security.h"

#include "win/errors.h"
#include "win/libraries.h"

namespace sorvek::os::win {
namespace {

// The process's token, for queries; closed when it goes.
struct Token {
  HANDLE h = nullptr;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  explicit Token(const Advapi32& a) {
    if (!a.OpenProcessToken || !a.OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &h)) h = nullptr;
  }
  ~Token() {
    if (h) CloseHandle(h);
  }
};

}  // namespace

bool processElevated() {
  const Advapi32& a = advapi32();
  Token token(a);
  // A missing OpenProcessToken shows here as a null handle too.
  if (!token.h || !a.GetTokenInformation) return true;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!a.GetTokenInformation(token.h, TokenElevation, &elevation, sizeof elevation, &size)) return true;
  return elevation.TokenIsElevated != 0;
}

Status UserOnlySecurity::make() {
  const Advapi32& a = advapi32();
  if (!a.complete()) return failure("advapi32.dll: a security function is missing");
  Token token(a);
  if (!token.h) return systemError("OpenProcessToken");
  DWORD size = 0;
  a.GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);  // asks for the size only
  if (size == 0) return systemError("GetTokenInformation");
  // Rounded up to whole uint64_t units, which keeps the structure aligned: 44 bytes take 6 units.
  user_.assign((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  if (!a.GetTokenInformation(token.h, TokenUser, user_.data(), DWORD(user_.size() * sizeof(uint64_t)), &size))
    return systemError("GetTokenInformation");
  PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;

  // The entry's last DWORD is already the start of the SID, so it is taken off: a 28-byte SID
  // gives 8 + 12 - 4 + 28 = 44.
  const DWORD aclSize = DWORD(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + a.GetLengthSid(sid));
  acl_.assign((aclSize + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  if (!a.InitializeAcl(acl, aclSize, ACL_REVISION)) return systemError("InitializeAcl");
  if (!a.AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) return systemError("AddAccessAllowedAce");
  if (!a.InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION))
    return systemError("InitializeSecurityDescriptor");
  // Stores only the pointer, so acl_ must stay as it is from here on.
  if (!a.SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return systemError("SetSecurityDescriptorDacl");
  // Nothing inherited from where the object is made joins the one entry.
  if (!a.SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return systemError("SetSecurityDescriptorControl");
  attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  return {};
}

}  // namespace sorvek::os::win
