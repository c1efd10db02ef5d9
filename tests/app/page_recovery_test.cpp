// What the shell does when the web engine's processes end: a note each
// time, reloads within the limit, the web view made anew once.
#include <gtest/gtest.h>

#include "app/page_recovery.h"
#include "base/texts.h"
#include "testkit.h"

using namespace sorvek;
using namespace sorvek::test;
using std::chrono::seconds;

namespace {

// The recovery refers to the log and its clock captures this, so the members must keep this order
// and the object must stay where it was built.
struct Recovery {
  TempDir tmp{"sorvek-recovery"};
  Log log{Flavor::Linux, tmp.str()};
  Clock::time_point now{};
  // A scaled-down window: three reloads within 12 s.
  PageRecovery recovery{log, 3, seconds(12), [this] { return now; }};

  // Sets the false clock before reporting the loss, so the window is measured in the test's
  // seconds and nothing sleeps.
  bool ended(os::PageProcess which, int atSecond) {
    now = Clock::time_point(seconds(atSecond));
    return recovery.processEnded(which);
  }
  size_t notes(const std::string& text) {
    const std::string all = readText(tmp.path() / "crash.log");
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
};

}  // namespace

// Reloads at 0, 5 and 11 fill the window, so the second loss at 11 is refused. At 12 the first is
// 12 s old and no longer counts, which leaves 5 and 11 and room for one more. The refused loss
// must not count, or 12 would be refused too. At 13 the window holds 5, 11 and 12.
TEST(PageRecovery, ReloadsWithinTheLimitAndNotesEachLoss) {
  using os::PageProcess;
  Recovery r;
  EXPECT_TRUE(r.ended(PageProcess::Content, 0));
  EXPECT_TRUE(r.ended(PageProcess::Content, 5));
  EXPECT_TRUE(r.ended(PageProcess::Content, 11));
  EXPECT_FALSE(r.ended(PageProcess::Content, 11)) << "a fourth within the window";
  EXPECT_TRUE(r.ended(PageProcess::Content, 12)) << "the first has left the window";
  EXPECT_FALSE(r.ended(PageProcess::Content, 13));
  EXPECT_EQ(r.notes(pageCrashNote(false, true, 3, seconds(12))), 4u);
  EXPECT_EQ(r.notes(pageCrashNote(false, false, 3, seconds(12))), 2u);
  EXPECT_EQ(r.notes("PAGE_CRASH "), 6u);
}

TEST(PageRecovery, TheWebViewIsMadeAnewOnceAndWithinTheLimit) {
  using os::PageProcess;
  {
    Recovery r;
    EXPECT_TRUE(r.ended(PageProcess::Browser, 0));
    // By 100 s the window is empty, so this refusal comes from the rule of one renewal and not
    // from the limit.
    EXPECT_FALSE(r.ended(PageProcess::Browser, 100)) << "a second loss of the browser ends the program";
    EXPECT_TRUE(r.ended(PageProcess::Content, 100)) << "the page's own process still reloads";
    EXPECT_EQ(r.notes(pageCrashNote(true, true, 3, seconds(12))), 1u);
    EXPECT_EQ(r.notes(pageCrashNote(true, false, 3, seconds(12))), 1u);
  }
  {
    Recovery r;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.ended(PageProcess::Content, i));
    // The browser has not been renewed yet here; the three reloads at 0, 1 and 2 alone use up the
    // limit.
    EXPECT_FALSE(r.ended(PageProcess::Browser, 3)) << "the reloads count for the browser too";
  }
}

TEST(PageRecovery, NotesReadAsTheProductWritesThem) {
  EXPECT_EQ(pageCrashNote(false, true, 3, seconds(120)), "PAGE_CRASH 页面进程意外退出，重新载入页面");
  EXPECT_EQ(pageCrashNote(false, false, 3, seconds(120)),
            "PAGE_CRASH 页面进程意外退出，120 秒内已经重新载入 3 次，不再载入");
  EXPECT_EQ(pageCrashNote(true, true, 3, seconds(120)), "PAGE_CRASH 网页引擎进程意外退出，重新创建网页视图");
  EXPECT_EQ(pageCrashNote(true, false, 3, seconds(120)), "PAGE_CRASH 网页引擎进程意外退出，不再重新创建，程序结束");
  // The scaled-down limits used above say nothing about the defaults, so these are checked
  // separately.
  const Timings product;
  EXPECT_EQ(product.pageReloadLimit, 3u);
  EXPECT_EQ(product.pageReloadWindow, seconds(120));
}
