#include "os/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "os/sysinfo.h"

namespace sorvek::os {

Status restrictLibrarySearch() { return {}; }
Status initWindowThread() { return {}; }
void setAppIdentity(std::string_view) {}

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

// How long a later start has to send its request, and the longest wait
// between two failed accepts.
constexpr std::chrono::milliseconds kRequestDeadline{500};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

// The request line a client sends (without its line feed), read until the
// line feed, the end of the connection or the deadline; at most a few bytes.
std::string readRequest(int fd, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::string line;
  while (line.size() < 16) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char buf[16];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, size_t(n));
    if (const size_t nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
  }
  return line;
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
    std::chrono::milliseconds pause{0};
    for (;;) {
      int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // Out of descriptors or memory, typically, and the next accept would
        // fail the same way at once: wait a while, longer each time.
        if (errno != EINTR && errno != ECONNABORTED) {
          pause = std::min(kLongestAcceptPause, std::max(pause * 2, std::chrono::milliseconds(10)));
          std::this_thread::sleep_for(pause);
        }
        continue;
      }
      pause = std::chrono::milliseconds(0);
      // Only this user's own later starts may raise the window, and each gets
      // a short while to say so: a client that says nothing holds up no one.
      ucred peer{};
      socklen_t len = sizeof peer;
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid() &&
          readRequest(c, kRequestDeadline) == "present")
        present();
      ::close(c);
    }
  }).detach();
}

}  // namespace sorvek::os
