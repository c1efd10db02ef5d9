// The rules of crash.log: the note line and the size rule.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/local_time.h"

namespace sorvek {

inline constexpr uint64_t kLogTrimAbove = 524288;  // a larger file is trimmed at open
inline constexpr uint64_t kLogKeepBytes = 262144;  // what a trim keeps: the tail
// The server's standard error is appended line by line; a line longer than
// this goes in pieces of this size, so that the log's bound stays near the
// trim limit however the server writes.
inline constexpr size_t kLogLongestPiece = 65536;

bool logNeedsTrim(uint64_t size);

// Where one write of the server's error output into a log of `size` bytes
// ends, when it begins at `from` in bytes: after whole lines (the last may
// lack its line feed), as many as keep the size within the limit before
// each of them, and at least one. Before the next write the log is
// trimmed, so it never grows past the limit by more than one line.
size_t logWriteEnd(std::string_view bytes, size_t from, uint64_t size);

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
