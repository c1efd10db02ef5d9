#include "base/ready_scanner.h"

#include <algorithm>
#include <cstring>

namespace sorvek {

namespace {

constexpr size_t kWord = kReadyWord.size();

// The last line feed in [from, to), or null.
const char* lastFeed(const char* from, const char* to) {
  while (to != from)
    if (*--to == '\n') return to;
  return nullptr;
}

// The first c in [q, end), or null. The first bytes are looked at by hand:
// where the byte is near, as it mostly is, a call costs more than it saves.
const char* find(const char* q, const char* end, char c) {
  for (const char* stop = std::min(end, q + 32); q < stop; ++q)
    if (*q == c) return q;
  return q < end ? static_cast<const char*>(std::memchr(q, c, size_t(end - q))) : nullptr;
}

// Whether the word, or the part of it that fits before end, stands at q.
bool wordAt(const char* q, const char* end) {
  if (size_t(end - q) >= kWord) return std::memcmp(q, kReadyWord.data(), kWord) == 0;
  return std::memcmp(q, kReadyWord.data(), size_t(end - q)) == 0;
}

// The next place from q where the word (or its start, at the end) stands.
// The word's only R is its first letter, so a start that fails never
// overlaps the next one.
const char* nextWord(const char* q, const char* end) {
  while ((q = find(q, end, kReadyWord[0])) && !wordAt(q, end)) ++q;
  return q;
}

}  // namespace

ReadyScanner::ReadyScanner(size_t longestLine) : longest_(longestLine) {}

// Only the lines that hold the word cost work of their own: the piece is
// searched for the word, and the column of what is found is worked out from
// the last line feed before it. Every byte is looked at a bounded number of
// times, however the output is cut into lines and pieces.
void ReadyScanner::feed(std::string_view bytes, const std::function<void()>& onReadyLine) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();

  if (partial_ != 0) {  // the word began at the end of the last piece
    const size_t n = std::min(kWord - partial_, bytes.size());
    if (std::memcmp(p, kReadyWord.data() + partial_, n) == 0) {
      partial_ += n;
      column_ += n;
      p += n;
      if (partial_ < kWord) return;
      found_ = true;
    }
    partial_ = 0;
  }

  while (p < end) {
    if (found_) {  // only the line's end matters now
      const char* nl = find(p, end, '\n');
      if (!nl) {
        column_ += size_t(end - p);
        return;
      }
      found_ = false;
      column_ = 0;
      p = nl + 1;
      onReadyLine();
      continue;
    }
    const char* r = nextWord(p, end);
    const char* stop = r ? r : end;
    const char* nl = find(p, stop, '\n');
    const size_t column = nl ? size_t(stop - lastFeed(nl, stop) - 1) : column_ + size_t(stop - p);
    if (!r) {
      column_ = column;
      return;
    }
    if (column + kWord > longest_) {  // beyond the examined part of its line
      column_ = column + 1;
      p = r + 1;
      continue;
    }
    const size_t avail = std::min(kWord, size_t(end - r));
    column_ = column + avail;
    p = r + avail;
    if (avail < kWord) {
      partial_ = avail;
      return;
    }
    found_ = true;
  }
}

void ReadyScanner::finish(const std::function<void()>& onReadyLine) {
  const bool ready = found_;
  found_ = false;
  column_ = partial_ = 0;
  if (ready) onReadyLine();
}

}  // namespace sorvek
