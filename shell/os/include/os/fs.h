// Files and folders. Paths are UTF-8 text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sorvek::os {

// An open file (a HANDLE on Windows, a descriptor on Linux), closed when the
// object goes away. Never inheritable by child processes.
class File {
 public:
  File() = default;
  explicit File(intptr_t native) : native_(native) {}
  File(File&& o) noexcept : native_(o.native_) { o.native_ = -1; }
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      close();
      native_ = o.native_;
      o.native_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool valid() const { return native_ != -1; }
  intptr_t native() const { return native_; }
  // Hands the whole buffer to the system in a single write call.
  Status write(std::string_view data);
  void close();

 private:
  intptr_t native_ = -1;
};

Result<uint64_t> fileSize(const std::string& path);
// The last maxBytes bytes of the file (all of it when it is shorter).
Result<std::string> readTail(const std::string& path, uint64_t maxBytes);
// Truncates (or creates) the file and writes data from its start.
Status rewriteFile(const std::string& path, std::string_view data);
// Opens for appending, creating the file when missing: every write lands at
// the end of the file as it is at that moment, whoever else extends it.
Result<File> openAppend(const std::string& path);
// Whether a status query of the path succeeds (file, folder or anything else).
bool pathExists(const std::string& path);
// Creates the folder and its missing parents.
Status makeDirs(const std::string& path);

}  // namespace sorvek::os
