// The diagnostics log "crash.log" in the data folder: the shell's notes and
// the server's standard error.
#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include "base/platform.h"
#include "base/result.h"
#include "os/fs.h"

namespace sorvek {

class Log {
 public:
  Log(Flavor flavor, const std::string& dataDir);

  // Opens crash.log for appending after applying the size rule.
  Result<os::File> crashLog();
  // Appends one note line; dropped silently when it cannot be written.
  void note(std::string_view text);

  const std::string& path() const { return path_; }

 private:
  Result<os::File> crashLogLocked();

  const std::string path_;
  // Serialises the shell's own trims with its own note writes, so that a
  // trim never swallows a line the shell wrote. The server's writes stay
  // outside the shell's control.
  std::mutex mu_;
};

}  // namespace sorvek
