#include "linux/ports.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/listeners.h"
#include "linux/errors.h"

namespace sorvek::os {
namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return true;
}

std::vector<pid_t> processes() {
  std::vector<pid_t> out;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid > 0 && *end == '\0') out.push_back(pid_t(pid));
    }
    ::closedir(d);
  }
  return out;
}

// The parent of pid; 0 when it has ended meanwhile.
pid_t parentOf(pid_t pid) {
  std::string stat;
  if (!readFile("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  char state;
  long ppid = 0;
  rest >> state >> ppid;
  return pid_t(ppid);
}

// The socket inodes among pid's open descriptors.
void socketsOf(pid_t pid, std::set<uint64_t>& out) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    char target[64];
    const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long long inode = 0;
    if (std::sscanf(target, "socket:[%llu]", &inode) == 1) out.insert(inode);
  }
  ::closedir(d);
}

}  // namespace

namespace {

Result<PortHolder> lookOnce(pid_t root, int64_t port) {
  std::vector<uint64_t> listeners;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string text;
    // A kernel without IPv6 has no tcp6 table.
    if (!readFile(table, text)) {
      if (table[13] == '6') continue;
      return systemError(std::string("read ") + table);
    }
    for (uint64_t inode : loopbackListeners(text, uint16_t(port))) listeners.push_back(inode);
  }
  if (listeners.empty()) return PortHolder::Nobody;

  // The tree: root and its descendants, found by walking parents.
  std::map<pid_t, std::vector<pid_t>> children;
  for (pid_t pid : processes())
    if (pid_t parent = parentOf(pid)) children[parent].push_back(pid);
  std::set<uint64_t> sockets;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    socketsOf(pid, sockets);
    for (pid_t child : children[pid]) todo.push_back(child);
  }
  for (uint64_t inode : listeners)
    if (!sockets.count(inode)) return PortHolder::Other;
  return PortHolder::Tree;
}

}  // namespace

Result<PortHolder> treePortHolder(pid_t root, int64_t port) {
  if (port <= 0 || port > 65535) return failure("no such port: " + std::to_string(port));
  // A process that is exiting has let go of its descriptors a moment before
  // the kernel has closed its listener: a listener of nobody's that goes
  // away at once was the tree's. A process that holds the port keeps it.
  Result<PortHolder> seen = lookOnce(root, port);
  for (int again = 0; again < 5 && seen && *seen == PortHolder::Other; ++again) {
    ::usleep(20 * 1000);
    seen = lookOnce(root, port);
  }
  return seen;
}

}  // namespace sorvek::os
