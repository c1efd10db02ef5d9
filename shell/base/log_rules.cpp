#include "base/log_rules.h"

#include <cstdio>

namespace sorvek {

bool logNeedsTrim(uint64_t size) { return size > kLogTrimAbove; }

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
