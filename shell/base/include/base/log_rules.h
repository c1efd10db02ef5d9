// The rules of crash.log: the note line and the size rule.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvek {

inline constexpr uint64_t kLogTrimAbove = 524288;  // a larger file is trimmed at open
inline constexpr uint64_t kLogKeepBytes = 262144;  // what a trim keeps: the tail
// The server's standard error is appended line by line; a line longer than
// this goes in pieces of this size, so that the log's bound stays near the
// trim limit however the server writes.
inline constexpr size_t kLogLongestPiece = 65536;

// A moment on the local clock, as a note line shows it.
struct LocalTime {
  int year, month, day, hour, minute, second;
};

bool logNeedsTrim(uint64_t size);

// Where one write of the server's error output into a log of `size` bytes
// ends, when it begins at `from` in bytes: after whole lines (the last may
// lack its line feed), as many as keep the size within the limit before
// each of them, and at least one. Before the next write the log is
// trimmed, so it never grows past the limit by more than one line.
size_t logWriteEnd(std::string_view bytes, size_t from, uint64_t size);

// "YYYY-MM-DD HH:MM:SS [窗口] text\n"
std::string noteLine(const LocalTime& t, std::string_view text);

}  // namespace sorvek
