#include <gtest/gtest.h>

#include "base/log_rules.h"
#include "base/texts.h"

using namespace sorvek;

TEST(NoteLine, ExactFormat) {
  std::string line = noteLine({2025, 3, 7, 9, 5, 2}, pingDeadNote(3));
  EXPECT_EQ(line, "2025-03-07 09:05:02 [窗口] PING_DEAD 连着 3 次没回应，重启本地服务\n");
  EXPECT_EQ(line.size(), 82u);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(noteLine({1999, 12, 31, 23, 59, 59}, "X").substr(0, 20), "1999-12-31 23:59:59 ");
}

TEST(NoteLine, ExitNoteTexts) {
  EXPECT_EQ(serverExitNote(1, true), "SERVER_EXIT 退出码 1，运行中退出");
  EXPECT_EQ(serverExitNote(-1, false), "SERVER_EXIT 退出码 -1，没启动起来");
  EXPECT_EQ(serverExitNote(3221225477LL, false), "SERVER_EXIT 退出码 3221225477，没启动起来");
}

TEST(NoteLine, TrimThreshold) {
  EXPECT_FALSE(logNeedsTrim(524288));
  EXPECT_TRUE(logNeedsTrim(524289));
}

TEST(NoteLine, TrimKeepsWholeLinesAndWholeCharacters) {
  struct Case {
    std::string tail;  // the file's last keep + 1 bytes, or the whole file
    uint64_t keep;
    std::string kept;
  } cases[] = {
      {"short\n", 10, "short\n"},
      {"abc\ndef\nghi", 8, "def\nghi"},
      {"\nabcdefgh", 8, "abcdefgh"},          // the bound falls on a line's start
      {"ab\r\ncd\r\n", 7, "cd\r\n"},       // never inside a CRLF
      {"x\r\ncd\r\n", 5, "cd\r\n"},
      {"歌曲歌曲", 10, "曲歌曲"},              // one long line: the first whole character
      {"歌曲歌曲", 11, "曲歌曲"},
      {"xxxxx\n", 3, "xx\n"},                 // the only line feed ends the file
      {"a\x80\x80\x80\x80\x80", 5, "\x80\x80"},  // no more than three bytes skipped
  };
  for (const Case& c : cases) {
    const size_t start = keptTailStart(c.tail, c.keep);
    ASSERT_LE(start, c.tail.size()) << c.tail;
    EXPECT_EQ(c.tail.substr(start), c.kept) << c.tail << " keeping " << c.keep;
  }
}

TEST(NoteLine, TimingsAndCountsComeFromTheSettings) {
  using namespace std::chrono_literals;
  // The product's settings give the notes as they have always read.
  EXPECT_EQ(startTimeoutNote(25s), "START_TIMEOUT 25 秒没启动起来");
  EXPECT_EQ(pingDeadNote(3), "PING_DEAD 连着 3 次没回应，重启本地服务");
  // Other settings say what they are.
  EXPECT_EQ(startTimeoutNote(1500ms), "START_TIMEOUT 1.5 秒没启动起来");
  EXPECT_EQ(startTimeoutNote(250ms), "START_TIMEOUT 0.25 秒没启动起来");
  EXPECT_EQ(pingDeadNote(5), "PING_DEAD 连着 5 次没回应，重启本地服务");
}

TEST(NoteLine, NoWebViewNoteKeepsItsCodeOnEveryPlatform) {
  EXPECT_EQ(noWebViewNote(Flavor::Windows), "NO_WEBVIEW2 这台电脑没有 WebView2");
  EXPECT_EQ(noWebViewNote(Flavor::Linux).substr(0, 12), "NO_WEBVIEW2 ");
  EXPECT_EQ(noWebViewNote(Flavor::Linux).find("WebView2"), std::string::npos);
}

TEST(NoteLine, ServerErrorsGoInWholeLinesUpToTheLimit) {
  const uint64_t limit = kLogTrimAbove;
  const struct {
    const char* what;
    std::string bytes;
    size_t from;
    uint64_t size;
    size_t end;
  } cases[] = {
      {"all lines fit", "a\nbb\nccc\n", 0, 0, 9},
      {"a last line without its line feed", "a\nbb", 0, 0, 4},
      {"stops after the line that crosses the limit", "a\nbb\nccc\n", 0, limit - 2, 5},
      {"a line ending exactly at the limit lets the next one follow", "a\nbb\nccc\n", 0, limit - 5, 9},
      {"one line at least, even past the limit", "a\nbb\n", 0, limit + 10, 2},
      {"from the middle", "a\nbb\nccc\n", 2, limit - 2, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(logWriteEnd(c.bytes, c.from, c.size), c.end) << c.what;
}
