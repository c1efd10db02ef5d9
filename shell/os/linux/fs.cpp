#include "os/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvek::os {
namespace {

Error systemError(const std::string& what, const std::string& path, int err = errno) {
  return failure(what + " " + path + ": " + std::strerror(err));
}

}  // namespace

Status File::write(std::string_view data) {
  if (!valid()) return failure("write: the file is not open");
  const ssize_t n = ::write(int(native_), data.data(), data.size());
  if (n < 0) return failure(std::string("write: ") + std::strerror(errno));
  if (size_t(n) != data.size()) return failure("write: short write");
  return {};
}

void File::close() {
  if (valid()) ::close(int(native_));
  native_ = -1;
}

Result<uint64_t> fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path);
  return uint64_t(st.st_size);
}

Result<std::string> readTail(const std::string& path, uint64_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path);
  File guard{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return systemError("stat", path);
  if (!S_ISREG(st.st_mode)) return failure(path + " is not a regular file");
  const uint64_t size = uint64_t(st.st_size);
  std::string buf;
  char chunk[65536];
  for (off_t at = off_t(size > maxBytes ? size - maxBytes : 0);;) {
    ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("read", path);
    if (n == 0) break;
    buf.append(chunk, size_t(n));
    at += n;
  }
  // Whatever was appended meanwhile belongs to the tail as well.
  if (buf.size() > maxBytes) buf.erase(0, buf.size() - maxBytes);
  return buf;
}

Status rewriteFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open", path);
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return systemError("write", path, err);
    }
    done += size_t(n);
  }
  if (::close(fd) != 0) return systemError("close", path);
  return {};
}

Result<File> openAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open", path);
  return File(fd);
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return failure("no folder named");
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string at = path.substr(0, i);
      if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST && i == path.size())
        return systemError("mkdir", at);
    }
  }
  return {};
}

}  // namespace sorvek::os
