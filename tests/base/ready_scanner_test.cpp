#include <gtest/gtest.h>

#include "base/ready_scanner.h"

using namespace sorvek;

namespace {

// Ready lines found when the output comes in pieces of `piece` bytes.
int readyLines(std::string_view out, size_t longest, size_t piece) {
  ReadyScanner scanner(longest);
  int n = 0;
  for (size_t at = 0; at < out.size(); at += piece) scanner.feed(out.substr(at, piece), [&] { ++n; });
  scanner.finish([&] { ++n; });
  return n;
}

}  // namespace

TEST(ReadyScanner, FindsTheWordInEveryLineThatHoldsIt) {
  const std::string longLine(70000, 'x');
  struct Case {
    std::string out;
    size_t longest;
    int want;
  } cases[] = {
      {"READY\n", 65536, 1},
      {"Serving on 127.0.0.1:8123 READY now\r\n", 65536, 1},
      {"ready\nReady\nREAD Y\nREADy\n", 65536, 0},
      {"READY\nREADY\nx READY READY\n", 65536, 3},
      {"no line feed at the end READY", 65536, 1},
      {"RREADY\nRE READY\nREREADY\n", 65536, 3},
      {std::string("\0\xff\xfeREADY\0\n", 10), 65536, 1},
      {longLine + "READY\nREADY\n", 65536, 1},  // the word lies beyond the examined part
      {"12345READY\n1234READY\n", 9, 1},        // only the first 9 bytes of a line count
      {"READY\r\n\rREADY\r\n", 6, 2},
      {"", 65536, 0},
      {"\n\n\n", 65536, 0},
  };
  for (const Case& c : cases)
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(7), size_t(4096), size_t(65536)})
      EXPECT_EQ(readyLines(c.out, c.longest, piece), c.want) << c.out.substr(0, 40) << " in pieces of " << piece;
}

TEST(ReadyScanner, ReportsALineWhenItEnds) {
  ReadyScanner scanner(65536);
  int n = 0;
  auto count = [&] { ++n; };
  scanner.feed("starting\nREA", count);
  scanner.feed("DY on 8123", count);
  EXPECT_EQ(n, 0);
  scanner.feed("\r", count);
  EXPECT_EQ(n, 0);
  scanner.feed("\nmore READY", count);
  EXPECT_EQ(n, 1);
  scanner.finish(count);
  EXPECT_EQ(n, 2);
}
