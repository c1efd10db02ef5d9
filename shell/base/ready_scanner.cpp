#include "base/ready_scanner.h"

#include <algorithm>
#include <cstring>

namespace sorvek {

ReadyScanner::ReadyScanner(size_t longestLine) : longest_(longestLine) {
  line_.reserve(std::min<size_t>(longestLine, 4096));
}

void ReadyScanner::feed(std::string_view bytes, const std::function<void()>& onReadyLine) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* stop = nl ? nl : end;
    if (line_.size() < longest_) line_.append(p, std::min<size_t>(size_t(stop - p), longest_ - line_.size()));
    if (!nl) break;
    endOfLine(onReadyLine);
    p = nl + 1;
  }
}

void ReadyScanner::finish(const std::function<void()>& onReadyLine) {
  if (!line_.empty()) endOfLine(onReadyLine);
}

void ReadyScanner::endOfLine(const std::function<void()>& onReadyLine) {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (line_.find(kReadyWord) != std::string::npos) onReadyLine();
  line_.clear();
}

}  // namespace sorvek
