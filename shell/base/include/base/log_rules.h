// The rules of crash.log: the note line and the size rule.
#pragma once
#include <cstddef>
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

// Where the part a trim keeps begins. tail holds the file's last keep + 1
// bytes (the whole file when it is shorter); the result is an offset into
// it. The kept part is the longest tail of at most keep bytes that begins a
// line, so the file starts with a whole line and never inside a character or
// a CRLF; when no line begins within those bytes (one line is longer than
// all of them), it begins at the first character within them instead.
size_t keptTailStart(std::string_view tail, uint64_t keep);

// "YYYY-MM-DD HH:MM:SS [窗口] text\n"
std::string noteLine(const LocalTime& t, std::string_view text);

}  // namespace sorvek
