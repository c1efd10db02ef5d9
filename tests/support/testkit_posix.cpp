/*
 * Answers the kit's questions about processes from the text files under /proc, and wraps the few
 * POSIX calls the tests need. childProcesses passes what it finds through processAlive, so a
 * zombie child is left out.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>

#include <fstream>
#include <string>

#include "testkit.h"

namespace sorvek::test {

bool processAlive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may itself hold spaces and parentheses, so the state is found from the
  // last ')': in "7 (a) b) S 1" it is the S two places on.
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

long openHandleCount() {
  long n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    // Skips "." and "..". The descriptor opendir itself holds is counted, the same one extra in
    // each call, so differences between two counts are exact.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

long threadCount() {
  long n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

long long memoryBytes() {
  std::ifstream status("/proc/self/status");
  // The value is in kB: for "VmRSS: 2048 kB" stoll skips the blanks, stops at the unit, and the
  // result is 2097152.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

std::vector<long> childProcesses() {
  std::vector<long> out;
  if (DIR* d = opendir("/proc/self/task")) {
    // The kernel lists children under the thread that started them, so each thread's file is read.
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/children");
      for (long pid; f >> pid;)
        if (processAlive(pid)) out.push_back(pid);
    }
    closedir(d);
  }
  return out;
}

int openForWriting(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); }
long writeSome(int fd, const std::string& bytes) {
  // Runs once, at the first write, and holds for the whole process from then on.
  static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();  // EPIPE instead
  (void)ignored;
  return long(::write(fd, bytes.data(), bytes.size()));
}
void closeDescriptor(int fd) { ::close(fd); }

bool makeFifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

void setEnv(const char* name, const char* value) { ::setenv(name, value, 1); }
void unsetEnv(const char* name) { ::unsetenv(name); }

}  // namespace sorvek::test
