// crash.log on the real file system.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <algorithm>
#include <optional>

#include "app/launch.h"
#include "app/log.h"
#include "base/log_rules.h"
#include "base/texts.h"
#include "testkit.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {

// The folder is created before the log object, which would otherwise have nowhere to write. The
// path log serves the checks alone; the Log gets only the folder.
struct LogFixture : ::testing::Test {
  TempDir tmp{"sorvek-log"};
  fs::path data, log;
  std::optional<Log> crash;
  void SetUp() override {
    data = tmp.path() / fromU8("数据 🎵");
    fs::create_directories(data);
    crash.emplace(os::hostFlavor, u8(data));
    log = data / "crash.log";
  }
};

const std::regex kNoteLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[窗口\] )");

}  // namespace

TEST_F(LogFixture, FirstNoteCreatesTheFile) {
  crash->note("SERVER_EXIT 退出码 1，运行中退出");
  std::string text = readText(log);
  // The parts are the time (19 bytes), a space, the tag (8 bytes, as each of its two characters
  // takes three in UTF-8), a space, the text and the line feed.
  ASSERT_EQ(text.size(), 19 + 1 + 8 + 1 + std::string("SERVER_EXIT 退出码 1，运行中退出").size() + 1);
  EXPECT_TRUE(std::regex_search(text, kNoteLine, std::regex_constants::match_continuous)) << text;
  // 19 + 1 + 8 = 28, so the rest starts at the space after the tag.
  EXPECT_EQ(text.substr(28), " SERVER_EXIT 退出码 1，运行中退出\n");
}

TEST_F(LogFixture, TrimsOnlyAboveTheLimitToTheTail) {
  for (uint64_t size : {kLogTrimAbove, kLogTrimAbove + 1}) {
    std::string content;
    for (uint64_t i = 0; content.size() < size; ++i) content += "line " + std::to_string(i) + " 歌\n";
    // Cuts the last line wherever the exact size falls, so the two rounds sit precisely on the
    // limit and one byte above it.
    content.resize(size);
    writeText(log, content);
    crash->note(pingDeadNote(3));
    std::string after = readText(log);
    if (size == kLogTrimAbove) {
      // 82 is the whole note line: 28 bytes of time and tag, then the 54 bytes checked at the end
      // of the loop.
      EXPECT_EQ(after.size(), size + 82);
      EXPECT_EQ(after.substr(0, size), content);
    } else {
      // The kept part is the file's last whole lines within the bound.
      const size_t from = content.find('\n', content.size() - kLogKeepBytes - 1) + 1;
      // The search for the cut starts one byte before the kept range. With 100 bytes and a bound
      // of 40 it starts at 59: a line feed there keeps exactly 40 bytes, while one at 63 keeps 36.
      ASSERT_EQ(after.size(), content.size() - from + 82);
      EXPECT_LE(content.size() - from, kLogKeepBytes);
      EXPECT_EQ(after.substr(0, content.size() - from), content.substr(from));
      EXPECT_EQ(after.substr(0, 5), "line ");
    }
    EXPECT_EQ(after.substr(after.size() - 54), " " + pingDeadNote(3) + "\n");
  }
}

TEST_F(LogFixture, UnopenableLogDropsNotesQuietly) {
  Log missing(os::hostFlavor, u8(tmp.path() / "missing"));
  EXPECT_FALSE(missing.crashLog());
  missing.note("X");  // no crash, nothing created
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));

  // The log object was made before this folder existed, so what bears the name at the time of the
  // call has to decide.
  fs::create_directories(log);  // "crash.log" is a folder
  EXPECT_FALSE(crash->crashLog());
  crash->note("X");
  EXPECT_TRUE(fs::is_directory(log));
}

TEST_F(LogFixture, ServerErrorsAndNotesShareTheFile) {
  FixtureInstall install("app dir");
  fs::path go = tmp.path() / "go";
  install.script("err server line one\nwaitfile " + u8(go) + "\nerr server line two\nexit 0\n");
  os::Job job;
  ASSERT_TRUE(job.create());
  auto r = launch({os::hostFlavor, install.root(), u8(data), &job, &*crash, ""}, 8777);
  ASSERT_TRUE(r) << r.error().text;
  // Once the first line has arrived, the server is blocked on the "go" file, so nothing else
  // writes while the file is grown.
  ASSERT_TRUE(eventually([&] { return readText(log).find("one\n") != std::string::npos; }));

  // Grow the file past the limit behind the shell's back; the next note
  // trims it while the server still runs.
  {
    // The filler holds no line feed, so the trim finds no line start to cut at and keeps exactly
    // kLogKeepBytes.
    std::string filler(600000, 'f');
    auto f = os::openAppend(u8(log));
    ASSERT_TRUE(f && f->write(filler));
  }
  crash->note("AFTER_TRIM 测试");
  writeText(go, "");
  EXPECT_EQ((*r)->wait(), 0);
  (*r)->release();

  // A writer still at its old offset beyond the trimmed end would leave a gap of zero bytes, hence
  // the search for one.
  std::string text = readText(log);
  // The server's later line lands at the end of the trimmed file: nothing
  // but the three pieces.
  EXPECT_EQ(text.find('\0'), std::string::npos);
  size_t note = text.find("[窗口] AFTER_TRIM 测试\n");
  ASSERT_NE(note, std::string::npos);
  // The note's time and the space after it take 20 bytes between the kept part and the tag.
  EXPECT_EQ(note, kLogKeepBytes + 20);
  EXPECT_EQ(text.substr(note + std::string("[窗口] AFTER_TRIM 测试\n").size()), "server line two\n");
  EXPECT_EQ(text.size(), kLogKeepBytes + 20 + std::string("[窗口] AFTER_TRIM 测试\n").size() + 16);
}

TEST_F(LogFixture, ConcurrentNotesLandWhole) {
  if (os::hostFlavor == Flavor::Windows)
    GTEST_SKIP() << "Wine's append writes from concurrent handles can overlap";
  // The 800 notes take at most 51 bytes each, about 40 KB. Larger numbers could reach the trim
  // limit, and the count below would then fall short.
  constexpr int kThreads = 4, kNotes = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNotes; ++i) crash->note("TEST 线程 " + std::to_string(t) + " 第 " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::string text = readText(log);
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[窗口\] TEST 线程 \d 第 \d+\n)");
  // Notes that ran into each other would not match the full pattern, so the number of matches
  // drops if even one is torn.
  auto begin = std::sregex_iterator(text.begin(), text.end(), line);
  EXPECT_EQ(std::distance(begin, std::sregex_iterator()), kThreads * kNotes);
}

TEST_F(LogFixture, OnlyARegularFileIsWritten) {
  // Whatever else bears the name is left as it is, and nothing waits for it.
  TempDir outside{"sorvek-outside"};
  const fs::path target = outside.path() / "elsewhere.log";
  // One byte above the limit, so a note that followed the link would not only append to the target
  // but also trim it.
  const std::string content(kLogTrimAbove + 1, 'o');
  struct Case {
    const char* what;
    bool (*make)(const fs::path& log, const fs::path& target);
  } cases[] = {
      {"a link to a big file elsewhere",
       [](const fs::path& l, const fs::path& t) {
         std::error_code ec;
         fs::create_symlink(t, l, ec);
         return !ec;
       }},
      {"a link to nowhere",
       [](const fs::path& l, const fs::path& t) {
         std::error_code ec;
         fs::create_symlink(t.parent_path() / "missing", l, ec);
         return !ec;
       }},
      {"a FIFO without a reader", [](const fs::path& l, const fs::path&) { return makeFifo(l); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(target, content);
    std::error_code ec;
    // Removes the link or FIFO of the previous round itself, not what a link points to.
    fs::remove(log, ec);
    if (!c.make(log, target)) continue;  // not on this system
    EXPECT_FALSE(crash->crashLog());
    crash->note(pingDeadNote(3));
    crash->serverErrors("a line of the server\n");
    EXPECT_EQ(readText(target), content);
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(target.parent_path() / "missing"));
    // symlink_status looks at the name itself. A status that followed the link would report the
    // regular target and fail the check.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log)));
  }
}

TEST_F(LogFixture, ServerErrorsStayWithinTheBoundAndWhole) {
  // Much more than the limit, in writes that cut lines anywhere, with notes
  // between them: every line lands whole and the file never grows past the
  // limit by more than one line.
  std::string all;
  for (int i = 0; all.size() < 3 * kLogTrimAbove; ++i) all += "server line " + std::to_string(i) + "\n";
  uint64_t largest = 0;
  for (size_t at = 0, n = 0; at < all.size(); ++n) {
    // The step varies from 7000 bytes upwards by 13 a round, below 12000, and rfind moves the end
    // back to a line feed, so each call passes whole lines.
    size_t end = all.rfind('\n', std::min(all.size(), at + 7000 + n * 13 % 5000));
    if (end == std::string::npos || end < at) end = all.size() - 1;
    crash->serverErrors(std::string_view(all).substr(at, end + 1 - at));
    if (n % 10 == 0) crash->note(pingDeadNote(3));
    largest = std::max<uint64_t>(largest, fs::file_size(log));
    at = end + 1;
  }
  // One note line of 82 bytes is the largest excess allowed, though each call brings thousands of
  // bytes. Looking at the size only before a call would not keep this bound.
  EXPECT_LE(largest, kLogTrimAbove + 82);
  const std::string text = readText(log);
  const std::regex whole(R"((server line \d+|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[窗口\] PING_DEAD .*))");
  size_t lines = 0, last = 0;
  // Starts after the first line feed, so the line at the cut is not examined.
  for (size_t at = text.find('\n') + 1; at < text.size(); ++lines) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    if (line.rfind("server line ", 0) == 0) {
      const size_t k = std::stoul(line.substr(12));
      // Zero means that no server line has been seen yet; the first number after the cut has
      // nothing to be compared with.
      if (last) {
        EXPECT_EQ(k, last + 1);  // in order, none lost after the cut
      }
      last = k;
    }
    at = nl + 1;
  }
  // Starting at size - 2 skips the final line feed: in "a\nbc\n" the search from 3 finds 1, and
  // the last line is "bc\n".
  const std::string lastLine = all.substr(all.rfind('\n', all.size() - 2) + 1);
  EXPECT_EQ(text.substr(text.size() - lastLine.size()), lastLine);
  // Guards against a nearly empty file, for which the loop above would pass without checking much.
  EXPECT_GT(lines, 1000u);
}
