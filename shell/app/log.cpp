#include "app/log.h"

#include "base/log_rules.h"
#include "base/pathjoin.h"
#include "os/sysinfo.h"

namespace sorvek {

Log::Log(Flavor flavor, const std::string& dataDir) : path_(joinPath(flavor, {dataDir, "crash.log"})) {}

Result<os::File> Log::crashLogLocked() {
  if (auto size = os::fileSize(path_); size && logNeedsTrim(*size)) {
    // Only the tail is read: the server can grow the file without bound
    // between two opens. One byte more than is kept tells whether the kept
    // part begins a line. A failed trim leaves the file as it is.
    if (auto tail = os::readTail(path_, kLogKeepBytes + 1))
      (void)os::rewriteFile(path_, std::string_view(*tail).substr(keptTailStart(*tail, kLogKeepBytes)));
  }
  return os::openAppend(path_);
}

Result<os::File> Log::crashLog() {
  std::lock_guard<std::mutex> lock(mu_);
  return crashLogLocked();
}

void Log::note(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  Result<os::File> f = crashLogLocked();
  if (!f) return;
  (void)f->write(noteLine(os::localNow(), text));  // a lost note is not reported
}

}  // namespace sorvek
