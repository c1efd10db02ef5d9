#include "base/log_rules.h"

#include <cstdio>

namespace sorvek {

bool logNeedsTrim(uint64_t size) { return size > kLogTrimAbove; }

size_t logWriteEnd(std::string_view bytes, size_t from, uint64_t size) {
  size_t end = from;
  do {
    const size_t nl = bytes.find('\n', end);
    const size_t lineEnd = nl == std::string_view::npos ? bytes.size() : nl + 1;
    size += lineEnd - end;
    end = lineEnd;
  } while (end < bytes.size() && !logNeedsTrim(size));
  return end;
}

size_t keptTailStart(std::string_view tail, uint64_t keep) {
  if (tail.size() <= keep) return 0;  // the whole file, which begins a line
  const size_t bound = tail.size() - size_t(keep);
  // The first line feed from just before the bound on, leaving a line after it.
  const size_t feed = tail.substr(0, tail.size() - 1).find('\n', bound - 1);
  if (feed != std::string_view::npos) return feed + 1;
  // One line fills it all: skip the continuation bytes of a split character
  // (a valid one has at most three).
  size_t at = bound;
  while (at < bound + 3 && at < tail.size() && (static_cast<unsigned char>(tail[at]) & 0xC0) == 0x80) ++at;
  return at;
}

std::string noteLine(const LocalTime& t, std::string_view text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string line = stamp;
  line += " [窗口] ";
  line += text;
  line += '\n';
  return line;
}

}  // namespace sorvek
