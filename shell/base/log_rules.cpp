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
