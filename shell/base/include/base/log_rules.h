// The rules of crash.log: the note line and the size rule.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvek {

inline constexpr uint64_t kLogTrimAbove = 524288;  // a larger file is trimmed at open
inline constexpr uint64_t kLogKeepBytes = 262144;  // what a trim keeps: the tail

// A moment on the local clock, as a note line shows it.
struct LocalTime {
  int year, month, day, hour, minute, second;
};

bool logNeedsTrim(uint64_t size);

// "YYYY-MM-DD HH:MM:SS [窗口] text\n"
std::string noteLine(const LocalTime& t, std::string_view text);

}  // namespace sorvek
