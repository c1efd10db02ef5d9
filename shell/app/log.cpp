#include "app/log.h"

#include "base/log_rules.h"
#include "base/pathjoin.h"
#include "os/sysinfo.h"

namespace sorvek {

Log::Log(Flavor flavor, const std::string& dataDir) : path_(joinPath(flavor, {dataDir, "crash.log"})) {}

void Log::trimLocked(os::File& f, uint64_t* size) {
  // The kept part begins a line, never inside a character or a CRLF. A
  // failed trim leaves the file as it is; the write goes on.
  (void)os::keepTail(path_, kLogKeepBytes, [](std::string_view tail) { return keptTailStart(tail, kLogKeepBytes); });
  *size = f.size().value_or(kLogKeepBytes);
}

Result<os::File> Log::openLocked(uint64_t* size) {
  Result<os::File> f = os::openAppend(path_);
  if (!f) return f;
  *size = f->size().value_or(0);
  if (logNeedsTrim(*size)) trimLocked(*f, size);
  return f;
}

Result<os::File> Log::crashLog() {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t size = 0;
  return openLocked(&size);
}

void Log::note(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t size = 0;
  Result<os::File> f = openLocked(&size);
  if (!f) return;
  (void)f->write(noteLine(os::localNow(), text));  // a lost note is not reported
}

void Log::serverErrors(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t size = 0;
  Result<os::File> f = openLocked(&size);
  if (!f) return;
  for (size_t at = 0; at < bytes.size();) {
    if (logNeedsTrim(size)) {
      trimLocked(*f, &size);
      if (logNeedsTrim(size)) size = 0;  // cannot be trimmed: no second try in this write
    }
    const size_t end = logWriteEnd(bytes, at, size);
    (void)f->write(bytes.substr(at, end - at));
    size += end - at;
    at = end;
  }
}

}  // namespace sorvek
