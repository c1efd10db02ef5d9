// Files and folders. Paths are UTF-8 text.
#pragma once
#include <cstdint>
#include <functional>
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
  // The size of the open file.
  Result<uint64_t> size() const;
  void close();

 private:
  intptr_t native_ = -1;
};

// Opens a regular file for appending, creating it when missing: every write
// lands at the end of the file as it is at that moment, whoever else extends
// it. Anything else of that name (a symbolic link or other reparse point, a
// folder, a FIFO, a device) is refused without following it, and the open
// never waits (a FIFO without a reader would block it for good). Linux: a
// file it creates is readable and writable by its owner alone (0600), and
// an existing one loses any rights of group and others; Windows: the
// folder's inherited access rules apply.
Result<File> openAppend(const std::string& path);
// Cuts the regular file at path to a tail of at most keep bytes (a shorter
// file stays as it is): its last keep + 1 bytes are read and kept from the
// offset `start` gives for them. Refuses what openAppend refuses, so a link
// never leads it to a file elsewhere.
Status keepTail(const std::string& path, uint64_t keep, const std::function<size_t(std::string_view)>& start);
// Whether a status query of the path succeeds (file, folder or anything else).
bool pathExists(const std::string& path);
// Creates the folder and its missing parents; Linux: each one it creates for
// its owner alone (0700, a umask can only take from that); folders that
// exist keep their mode. Windows: the parent's inherited access rules apply.
Status makeDirs(const std::string& path);

}  // namespace sorvek::os
