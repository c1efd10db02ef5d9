#include "os/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "linux/errors.h"

namespace sorvek::os {

Status File::write(std::string_view data) {
  if (!valid()) return failure("write: the file is not open");
  const ssize_t n = ::write(int(native_), data.data(), data.size());
  if (n < 0) return systemError("write");
  if (size_t(n) != data.size()) return failure("write: short write");
  return {};
}

void File::close() {
  if (valid()) ::close(int(native_));
  native_ = -1;
}

Result<uint64_t> File::size() const {
  struct stat st;
  if (!valid() || ::fstat(int(native_), &st) != 0) return systemError("stat");
  return uint64_t(st.st_size);
}

namespace {

// Opens path as a regular file only: no symbolic link is followed, and a
// FIFO or device is neither waited for nor kept open.
Result<File> openRegular(const std::string& path, int flags, mode_t mode = 0) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return failure(path + " is not a regular file");
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return systemError("open " + path);
  File f(fd);
  if (::fstat(fd, &st) != 0) return systemError("stat " + path);
  if (!S_ISREG(st.st_mode)) return failure(path + " is not a regular file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return f;
}

}  // namespace

Result<File> openAppend(const std::string& path) {
  // The owner's alone (a umask can only take from that).
  Result<File> f = openRegular(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!f) return f;
  // One made readable to others before (an earlier version made it 0644)
  // would go on showing them what is written to it: the rights of group
  // and others go. The descriptor names the very file opened, so no link
  // or rename leads this elsewhere; a file of another owner stays as it is.
  struct stat st;
  if (::fstat(int(f->native()), &st) == 0 && (st.st_mode & 077) != 0)
    (void)::fchmod(int(f->native()), st.st_mode & 0700);
  return f;
}

Status keepTail(const std::string& path, uint64_t keep, const std::function<size_t(std::string_view)>& start) {
  Result<File> f = openRegular(path, O_RDWR);
  if (!f) return f.error();
  const int fd = int(f->native());
  Result<uint64_t> size = f->size();
  if (!size) return size.error();
  if (*size <= keep) return {};
  const uint64_t want = keep + 1;  // one byte more tells what the kept part begins with
  std::string tail(size_t(want), '\0');
  size_t got = 0;
  while (got < tail.size()) {
    ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, off_t(*size - want + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("read " + path);
    if (n == 0) break;  // shortened meanwhile
    got += size_t(n);
  }
  tail.resize(got);
  tail.erase(0, std::min(start(tail), tail.size()));
  if (::ftruncate(fd, 0) != 0) return systemError("truncate " + path);
  for (size_t done = 0; done < tail.size();) {
    ssize_t n = ::pwrite(fd, tail.data() + done, tail.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return systemError("write " + path, n < 0 ? errno : EIO);
    done += size_t(n);
  }
  return {};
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
      // The owner's alone (a umask can only take from that); a folder that
      // already exists keeps its mode.
      if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST && i == path.size())
        return systemError("mkdir " + at);
    }
  }
  return {};
}

}  // namespace sorvek::os
