// Finding the readiness word in a server's output, read in pieces of any
// size. A line ends at a line feed; a carriage return just before it is not
// part of the line; text after the last line feed is a last line once the
// output ends.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sorvek {

inline constexpr std::string_view kReadyWord = "READY";

class ReadyScanner {
 public:
  // Only the first longestLine bytes of a line are kept and examined, so a
  // line of any length costs bounded memory and never stalls the reading.
  explicit ReadyScanner(size_t longestLine);

  // The next piece of output: onReadyLine runs once for every line that ends
  // in it and holds the word.
  void feed(std::string_view bytes, const std::function<void()>& onReadyLine);
  // The output has ended.
  void finish(const std::function<void()>& onReadyLine);

 private:
  void endOfLine(const std::function<void()>& onReadyLine);

  size_t longest_;
  std::string line_;
};

}  // namespace sorvek
