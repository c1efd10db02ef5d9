#include "base/ready_scanner.h"

#include <algorithm>
#include <cstring>

namespace sorvek {

namespace {

// The last line feed in [from, to), or null. Each byte is looked at once per
// piece at most, as the search never comes back before `to`.
const char* lastFeed(const char* from, const char* to) {
  while (to != from)
    if (*--to == '\n') return to;
  return nullptr;
}

}  // namespace

ReadyScanner::ReadyScanner(size_t longestLine) : longest_(longestLine) {}

// The search jumps from one 'R' to the next: the word's only R is its first
// letter, so the lines in between cannot hold it, and a start that fails to
// match never overlaps the next one.
void ReadyScanner::feed(std::string_view bytes, const std::function<void()>& onReadyLine) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  constexpr size_t kWord = kReadyWord.size();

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
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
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
    const char* r = static_cast<const char*>(std::memchr(p, kReadyWord[0], size_t(end - p)));
    const char* stop = r ? r : end;
    const char* nl = lastFeed(p, stop);
    const size_t column = nl ? size_t(stop - nl - 1) : column_ + size_t(stop - p);
    if (!r) {
      column_ = column;
      return;
    }
    const size_t avail = std::min(kWord, size_t(end - r));
    if (column + kWord <= longest_ && std::memcmp(r, kReadyWord.data(), avail) == 0) {
      column_ = column + avail;
      p = r + avail;
      if (avail < kWord) {
        partial_ = avail;
        return;
      }
      found_ = true;
      continue;
    }
    column_ = column + 1;
    p = r + 1;
  }
}

void ReadyScanner::finish(const std::function<void()>& onReadyLine) {
  const bool ready = found_;
  found_ = false;
  column_ = partial_ = 0;
  if (ready) onReadyLine();
}

}  // namespace sorvek
