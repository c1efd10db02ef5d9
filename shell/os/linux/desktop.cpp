#include "os/desktop.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "os/sysinfo.h"

namespace sorvek::os {

Status initWindowThread() { return {}; }
void setAppIdentity(std::string_view) {}
void useDarkTitleBar(void*) {}  // the dark theme variant is asked for at creation

namespace {

// $XDG_RUNTIME_DIR, or a folder of this user's own in /tmp.
std::string instanceDir() {
  std::string dir = getEnv("XDG_RUNTIME_DIR");
  if (!dir.empty()) return dir;
  dir = "/tmp/sorvek-music-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st;
  // Anyone can create a name in /tmp: use it only when it is our own folder.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return "";
  return dir;
}

bool socketAddress(const InstanceIdentity& id, sockaddr_un* a) {
  std::string dir = instanceDir();
  if (dir.empty()) return false;
  std::string path = dir + "/" + id.runtimeName + ".sock";
  if (path.size() >= sizeof a->sun_path) return false;
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Set once this process holds the instance lock: only the holder answers
// requests to present its window, so an instance started past the check
// never takes the socket over.
bool holdsInstanceLock = false;

}  // namespace

bool claimSingleInstance(const InstanceIdentity& id) {
  std::string dir = instanceDir();
  if (dir.empty()) return true;
  int fd = ::open((dir + "/" + id.runtimeName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no way to tell: run
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {  // held until the process ends
    holdsInstanceLock = true;
    return true;
  }
  ::close(fd);

  sockaddr_un a;
  if (socketAddress(id, &a)) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        (void)!::write(s, "present\n", 8);
      ::close(s);
    }
  }
  return false;
}

void servePresentRequests(const InstanceIdentity& id, std::function<void()> present) {
  if (!holdsInstanceLock) return;
  sockaddr_un a;
  if (!socketAddress(id, &a)) return;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  ::unlink(a.sun_path);  // left by an instance that ended; we hold the lock now
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0) {
    ::close(s);
    return;
  }
  std::thread([s, present = std::move(present)] {
    for (;;) {
      int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ucred peer{};
      socklen_t len = sizeof peer;
      char buf[16] = {};
      // Only this user's own later starts may raise the window.
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid() &&
          ::read(c, buf, sizeof buf - 1) > 0 && std::strncmp(buf, "present", 7) == 0)
        present();
      ::close(c);
    }
  }).detach();
}

}  // namespace sorvek::os
