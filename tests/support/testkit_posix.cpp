#include <dirent.h>
#include <signal.h>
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
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

long openHandleCount() {
  long n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

bool makeFifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

void setEnv(const char* name, const char* value) { ::setenv(name, value, 1); }
void unsetEnv(const char* name) { ::unsetenv(name); }

}  // namespace sorvek::test
