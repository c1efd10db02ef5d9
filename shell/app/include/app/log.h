// The diagnostics log "crash.log" in the data folder: the shell's notes and
// the server's standard error.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/flavor.h"
#include "base/result.h"
#include "os/fs.h"

namespace sorvek {

// Every write goes through this object, under one lock: the shell's notes
// and the server's error output (which reaches the log through a pipe the
// shell reads, never through a handle of the server's own), so lines land
// whole and in order, and the size rule never cuts a file that someone else
// is writing. crash.log is a regular file or nothing: a link, FIFO, device
// or folder of that name is left alone and the writes are dropped.
class Log {
 public:
  Log(Flavor flavor, const std::string& dataDir);

  // Applies the size rule, then opens crash.log for appending; the caller
  // owns the file. Each launch calls it: only when it succeeds does the
  // server's standard error go to the log (else to the null device). An
  // error when crash.log is no regular file or cannot be opened.
  Result<os::File> crashLog();
  // Appends one note line; dropped silently when it cannot be written.
  void note(std::string_view text);
  // Appends what the server wrote to its standard error, byte for byte. The
  // size rule is applied before each line, so the file never grows past the
  // limit by more than one line; dropped silently when it cannot be written.
  void serverErrors(std::string_view bytes);

  const std::string& path() const { return path_; }

 private:
  // The open file and its size once the size rule has been applied.
  Result<os::File> openLocked(uint64_t* size);
  void trimLocked(os::File& f, uint64_t* size);

  const std::string path_;
  std::mutex mu_;
};

}  // namespace sorvek
