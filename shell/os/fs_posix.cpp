/*
 * File access over plain POSIX calls, with failures given back as false, an empty optional or an
 * invalid File, except in makeDirs, which reports nothing. Together the functions serve a log
 * trim: fileSize measures, readTail loads the end into memory, and rewriteFile truncates the file
 * and writes that text back. Descriptors are opened close-on-exec so child processes don't inherit
 * them by accident.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs.h"

namespace sorvek::os {

bool File::write(std::string_view data) {
  if (!valid()) return false;
  // A short write counts as failure and the rest is not retried.
  return ::write(int(native_), data.data(), data.size()) == ssize_t(data.size());
}

void File::close() {
  if (valid()) ::close(int(native_));
  native_ = -1;
}

std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return uint64_t(st.st_size);
}

std::optional<std::string> readTail(const std::string& path, uint64_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    uint64_t size = uint64_t(st.st_size);
    // With 600000 bytes and a limit of 262144, reading starts at 337856; a smaller file is read
    // from 0.
    off_t from = off_t(size > maxBytes ? size - maxBytes : 0);
    std::string buf;
    char chunk[65536];
    bool ok = true;
    for (off_t at = from;;) {
      ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) { ok = false; break; }
      // Reading goes on to the real end of file, not to the size measured above.
      if (n == 0) break;
      buf.append(chunk, size_t(n));
      at += n;
    }
    // Whatever was appended meanwhile belongs to the tail as well.
    if (ok) out = buf.size() > maxBytes ? buf.substr(buf.size() - maxBytes) : buf;
  }
  ::close(fd);
  return out;
}

bool rewriteFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; done < data.size();) {
    // One write may take only part of the data, so done advances by what was accepted.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    done += size_t(n);
  }
  // close comes first in the condition so that it runs even after a failed write.
  return ::close(fd) == 0 && ok;
}

File openAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return File(fd < 0 ? -1 : fd);
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) {
  if (path.empty()) return;
  std::string at;
  for (size_t i = 0; i <= path.size(); ++i) {
    // For "/a/b" this makes "/a", then "/a/b"; i > 0 skips the empty prefix before the leading
    // slash.
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      at = path.substr(0, i);
      ::mkdir(at.c_str(), 0755);
    }
  }
}

}  // namespace sorvek::os
