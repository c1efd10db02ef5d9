// The server's environment list, built from the shell's own as plain data.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/flavor.h"
#include "base/result.h"

namespace sorvek {

struct EnvInputs {
  std::vector<std::string> own;  // the shell's environment, in system order
  int64_t port = 0;
  std::string version;  // the shell's version, handed on as SORVEK_VERSION
  std::string dataDir;
  int64_t shellPid = 0;
  std::string secret;  // the secret of this start, handed on as SORVEK_TOKEN
  // Optional tools found in the install folder: variable name, joined path.
  std::vector<std::pair<std::string, std::string>> tools;
  std::string systemRoot;  // the shell's own SYSTEMROOT (Windows only)
};

// The shell's own entries, the five fixed SORVEK_ entries, the tools found,
// reduced to one entry per name (the last stays at its own place; names
// compared without case on Windows), empty entries dropped, SYSTEMROOT added
// on Windows when missing. Fails when an entry holds a NUL character.
Result<std::vector<std::string>> buildEnvironment(Flavor flavor, const EnvInputs& in);

}  // namespace sorvek
