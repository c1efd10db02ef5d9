// Finding the readiness word in a server's output, read in pieces of any
// size. A line ends at a line feed; a carriage return just before it is not
// part of the line (it is no letter of the word, so it never changes what is
// found); text after the last line feed is a last line once the output ends.
#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

namespace sorvek {

inline constexpr std::string_view kReadyWord = "READY";

class ReadyScanner {
 public:
  // Only the first longestLine bytes of a line are examined, so a line of any
  // length costs bounded work and never stalls the reading.
  explicit ReadyScanner(size_t longestLine);

  // The next piece of output: onReadyLine runs once for every line that ends
  // in it and holds the word. Nothing is copied: the piece is searched where
  // it lies, and between pieces only a few counters are kept.
  void feed(std::string_view bytes, const std::function<void()>& onReadyLine);
  // The output has ended.
  void finish(const std::function<void()>& onReadyLine);

 private:
  size_t longest_;
  size_t column_ = 0;   // bytes of the current line before the next piece
  size_t partial_ = 0;  // letters of the word at the very end of the last piece
  bool found_ = false;  // the current line holds the word
};

}  // namespace sorvek
