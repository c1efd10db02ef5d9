// What the shell makes on disk is the user's alone: the folders it creates
// 0700, crash.log 0600. Each case runs with umask 0, so that a mode seen is
// the one the shell chose and not one the umask cut down.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "app/log.h"
#include "app/paths.h"
#include "os/fs.h"
#include "testkit.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {

// The permission bits in octal, as ls and chmod write them ("0700").
std::string modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  char out[8];
  std::snprintf(out, sizeof out, "%04o", unsigned(st.st_mode & 07777));
  return out;
}

struct FileModes : ::testing::Test {
  TempDir tmp{"sorvek-modes"};
  mode_t saved = 0;
  void SetUp() override { saved = ::umask(0); }
  void TearDown() override {
    ::umask(saved);
    unsetEnv("SORVEK_DATA_DIR");
  }
};

}  // namespace

TEST_F(FileModes, FoldersTheShellCreatesAreTheOwnersAlone) {
  // The data folder and the missing parents on its way, as the start makes them.
  const fs::path data = tmp.path() / "made" / "on the way" / fromU8("数据");
  ::mkdir((tmp.path() / "made").c_str(), 0755);  // already there: kept as it is
  setEnv("SORVEK_DATA_DIR", u8(data).c_str());
  EXPECT_EQ(resolveDataDir(), u8(data));
  EXPECT_EQ(modeOf(tmp.path() / "made"), "0755");
  EXPECT_EQ(modeOf(tmp.path() / "made" / "on the way"), "0700");
  EXPECT_EQ(modeOf(data), "0700");

  // The web view's folder below it, made the same way.
  ASSERT_TRUE(os::makeDirs(u8(data / "webview")));
  EXPECT_EQ(modeOf(data / "webview"), "0700");
}

TEST_F(FileModes, CrashLogIsTheOwnersAlone) {
  Log log(os::hostFlavor, tmp.str());
  const fs::path file = tmp.path() / "crash.log";

  // Made by a note, and by the open that hands it to a server run.
  log.note("TEST 第一条");
  EXPECT_EQ(modeOf(file), "0600");
  fs::remove(file);
  ASSERT_TRUE(log.crashLog());
  EXPECT_EQ(modeOf(file), "0600");

  // One left open to others (by an earlier version, a copy, a restore)
  // loses their rights at the next open, and keeps what it holds.
  const struct {
    mode_t before;
    const char* after;
  } cases[] = {
      {0644, "0600"}, {0666, "0600"}, {0640, "0600"}, {0604, "0600"}, {0622, "0600"},
      {0600, "0600"}, {0700, "0700"},  // the owner's own rights stay as they are
  };
  for (const auto& c : cases) {
    writeText(file, "earlier line\n");
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    SCOPED_TRACE("made " + modeOf(file));
    log.note("TEST 之后");
    EXPECT_EQ(modeOf(file), c.after);
    const std::string text = readText(file);
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
    EXPECT_NE(text.find("TEST 之后\n"), std::string::npos) << text;
  }
}
