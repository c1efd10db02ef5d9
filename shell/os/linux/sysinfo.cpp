/*
 * Asks the kernel and the C library afresh on each call and keeps no state; only the path and
 * random-byte calls report failure, through their Result.
 */
#include "os/sysinfo.h"

#include <limits.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "linux/errors.h"

extern char** environ;

namespace sorvek::os {

const Flavor hostFlavor = Flavor::Linux;

Result<std::string> executablePath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return systemError("readlink /proc/self/exe");
  // readlink cuts a long path silently, so a completely filled buffer counts as too long: with
  // 4096 bytes, 4095 is the longest accepted.
  if (n == 0 || size_t(n) >= buf.size()) return failure("readlink /proc/self/exe: the path is too long");
  buf.resize(size_t(n));
  return buf;
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t got = 0; got < n;) {
    const ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return systemError("getrandom");
    }
    // getrandom may deliver less than asked; the next turn fills the rest.
    got += size_t(r);
  }
  return out;
}

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  // Unset and set-but-empty look the same to the caller.
  return v ? v : "";
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

int64_t currentProcessId() { return int64_t(::getpid()); }

LocalTime localNow() {
  time_t now = ::time(nullptr);
  struct tm t {};
  ::localtime_r(&now, &t);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace sorvek::os
