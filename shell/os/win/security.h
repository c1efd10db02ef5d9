// Who the process runs as, from its token: whether it is elevated, and
// security that lets its user alone at an object it makes. advapi32 through
// its table (win/libraries.h).
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace sorvek::os::win {

// True when the process runs with an administrator's full token (elevated
// through UAC, or with UAC off), and when its token cannot be asked: then
// the user's own settings are not to be trusted either.
bool processElevated();

// Security attributes (not inheritable) whose protected DACL holds exactly
// one entry: every access for the token's user. Other users, other logon
// sessions' services and anonymous clients get nothing; the owner keeps
// only what every owner keeps (reading and changing the DACL).
class UserOnlySecurity {
 public:
  UserOnlySecurity() = default;
  UserOnlySecurity(const UserOnlySecurity&) = delete;  // the descriptor points into the object
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;

  // Reads the token's user and builds the descriptor; an error in the
  // system's words when either fails.
  Status make();
  // Valid after a successful make(), as long as the object lives.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<uint64_t> user_;  // TOKEN_USER and the SID it points to
  std::vector<uint64_t> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace sorvek::os::win
