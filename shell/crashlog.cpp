/*
 * Notes and the file handed out by crashLog both open through crashLogLocked, so the size check
 * and trim run under logMu at every open made here.
 */
#include "crashlog.h"

#include <cstdio>

#include "pathjoin.h"
#include "shell.h"

namespace sorvek {

bool logNeedsTrim(uint64_t size) { return size > kLogTrimAbove; }

std::string noteLine(const os::LocalTime& t, std::string_view text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string line = stamp;
  line += " [窗口] ";
  line += text;
  line += '\n';
  return line;
}

std::string serverExitNote(int64_t status, bool wasReady) {
  return "SERVER_EXIT 退出码 " + std::to_string(status) + "，" +
         (wasReady ? "运行中退出" : "没启动起来");
}

os::File Shell::crashLogLocked() {
  const std::string path = joinPath(flavor, {dataDir, "crash.log"});
  // A file of 524288 bytes stays whole; one of 524289 is cut to its last 262144. Without a
  // readable tail nothing is rewritten, so the old content survives.
  if (auto size = os::fileSize(path); size && logNeedsTrim(*size)) {
    // Only the tail is read: the server can grow the file without bound
    // between two opens.
    if (auto tail = os::readTail(path, kLogKeepBytes)) os::rewriteFile(path, *tail);
  }
  return os::openAppend(path);
}

os::File Shell::crashLog() {
  std::lock_guard<std::mutex> lock(logMu);
  return crashLogLocked();
}

void Shell::note(std::string_view text) {
  std::lock_guard<std::mutex> lock(logMu);
  // The Locked variant is needed here: logMu is already held, and std::mutex can't be taken twice
  // by one thread.
  os::File f = crashLogLocked();
  if (!f.valid()) return;
  f.write(noteLine(os::localNow(), text));
}

}  // namespace sorvek
