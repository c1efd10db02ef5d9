// The pipe a server's output comes through: for the shell's user alone, and
// a name another process took first is passed over, or said so.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "win/pipe.h"
#include "wintest.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {

// The process token's user, as TOKEN_USER with its SID.
std::vector<uint64_t> tokenUser() {
  std::vector<uint64_t> buf(64);
  Handle token;
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h) ||
      !GetTokenInformation(token.h, TokenUser, buf.data(), DWORD(buf.size() * sizeof(uint64_t)), &size))
    buf.clear();
  return buf;
}

// What keeps the object's DACL from being one entry that allows everything
// to the token's user and nothing to anyone else; "" when nothing does.
std::string daclProblem(HANDLE object) {
  const std::vector<uint64_t> user = tokenUser();
  if (user.empty()) return "the token's user is unknown";
  PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (DWORD e = GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd))
    return "GetSecurityInfo: " + std::to_string(e);
  std::string problem;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  void* ace = nullptr;
  if (!dacl) {
    problem = "no DACL: everyone may open it";
  } else if (dacl->AceCount != 1) {
    problem = std::to_string(dacl->AceCount) + " entries";
  } else if (!GetAce(dacl, 0, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
    problem = "the entry allows nothing";
  } else if (!EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, sid)) {
    problem = "the entry is for another account";
  } else if (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask != FILE_ALL_ACCESS) {
    problem = "the entry allows " + std::to_string(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask);
  } else if (!GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_DACL_PROTECTED)) {
    problem = "the DACL takes inherited entries";
  }
  LocalFree(sd);
  return problem;
}

}  // namespace

TEST(OutputPipe, OnlyTheShellsUserMayOpenIt) {
  Result<os::win::OutputPipe> pipe = os::win::makeOutputPipe();
  ASSERT_TRUE(pipe) << pipe.error().text;
  Handle readEnd(pipe->readEnd), writeEnd(pipe->writeEnd);
  EXPECT_EQ(daclProblem(readEnd.h), "");

  // The check sees a pipe made as before, with the default security.
  const std::wstring name = L"\\\\.\\pipe\\sorvek-default-security-" + std::to_wstring(GetCurrentProcessId());
  Handle plain(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE,
                                1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(plain);
  EXPECT_NE(daclProblem(plain.h), "");
}

TEST(OutputPipe, NamesTakenFirstArePassedOverOrSaidSo) {
  using os::win::kPipeNameAttempts;
  struct Case {
    const char* what;
    int taken;             // how many of the names tried first another process has made
    bool noPipeName;       // the names are no pipe's at all
    bool made, mayPass;
    int asked;             // names asked for
  } cases[] = {
      {"every name free", 0, false, true, false, 1},
      {"the first name taken", 1, false, true, false, 2},
      {"all but the last taken", kPipeNameAttempts - 1, false, true, false, kPipeNameAttempts},
      {"every name taken", kPipeNameAttempts, false, false, true, kPipeNameAttempts},
      {"a failure of another kind", 0, true, false, false, 1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring stem = L"\\\\.\\pipe\\sorvek-taken-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++round) + L"-";
    const long before = openHandleCount();
    {
      // The other maker allows as many instances as anyone likes: the
      // shell's pipe must still not join them.
      std::vector<std::unique_ptr<Handle>> squatters;
      for (int i = 0; i < c.taken; ++i) {
        squatters.push_back(std::make_unique<Handle>(
            CreateNamedPipeW((stem + std::to_wstring(i)).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE,
                             PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr)));
        ASSERT_TRUE(*squatters.back());
      }
      int asked = 0;
      Result<os::win::OutputPipe> pipe = os::win::makeOutputPipe([&] {
        const std::wstring name = c.noPipeName ? L"\\\\.\\sorvek-no-pipe-" + std::to_wstring(asked)
                                               : stem + std::to_wstring(asked);
        ++asked;
        return name;
      });
      EXPECT_EQ(asked, c.asked);
      ASSERT_EQ(bool(pipe), c.made) << (pipe ? "" : pipe.error().text);
      if (pipe) {
        Handle readEnd(pipe->readEnd), writeEnd(pipe->writeEnd);
        EXPECT_EQ(daclProblem(readEnd.h), "");
      } else {
        EXPECT_EQ(pipe.error().mayPass, c.mayPass) << pipe.error().text;
        EXPECT_FALSE(pipe.error().text.empty());
      }
    }
    EXPECT_EQ(openHandleCount(), before);  // nothing of a failed attempt stays open
  }
}
