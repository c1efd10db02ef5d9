// Helpers of the Windows-only tests: the fixture server started directly
// through os::Process (its report is read by testkit.h's readReport).
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/launch.h"
#include "os/process.h"
#include "os/sysinfo.h"
#include "testkit.h"

namespace sorvek::test {

// The launch recipe of an install folder with the shell's own environment.
inline os::SpawnSpec fixtureLaunch(const FixtureInstall& install) {
  return baseRecipe(Flavor::Windows, install.root()).spawnSpec(os::environmentEntries());
}

inline std::unique_ptr<os::Process> spawnOrFail(const os::SpawnSpec& spec) {
  auto p = os::Process::spawn(spec);
  EXPECT_TRUE(p) << (p ? "" : p.error().text);
  return p ? std::move(*p) : nullptr;
}

// The exit status, -1 when it is not available.
inline int64_t waitFor(os::Process& p) {
  Result<uint32_t> status = p.wait();
  return status ? int64_t(*status) : -1;
}

// One read of the output: the bytes read, 0 at its end, -1 on an error.
inline long readSome(os::Process& p, char* buf, size_t n) {
  Result<size_t> got = p.readOutput(buf, n);
  return got ? long(*got) : -1;
}

inline std::string readAll(os::Process& p) {
  std::string out;
  char buf[4096];
  for (long n; (n = readSome(p, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  return out;
}

// A handle that closes itself.
struct Handle {
  HANDLE h = nullptr;
  explicit Handle(HANDLE v = nullptr) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) CloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

inline std::wstring wide(const fs::path& p) { return p.wstring(); }

}  // namespace sorvek::test
