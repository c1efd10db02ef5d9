// Server runs started for real with the fixture server as interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "app/identity.h"
#include "app/launch.h"
#include "app/paths.h"
#include "base/install_layout.h"
#include "base/pathjoin.h"
#include "os/sysinfo.h"
#include "testkit.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {

// The equals sign is part of the searched prefix, so SORVEK_PORT cannot match a longer name that
// begins the same way. A missing variable gives "<unset>", which keeps it apart from one that is
// present with an empty value.
std::string envValue(const FixtureReport& r, const std::string& name) {
  for (const std::string& e : r.env)
    if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
  return "<unset>";
}

// Closing has to be harmless both before the creation and a second time, and a repeated create()
// has to keep the job valid.
TEST(Job, IsValidFromItsCreationUntilItsClose) {
  os::Job job;
  EXPECT_FALSE(job.valid());
  job.close();  // before the creation: nothing to end
  os::Job other;
  ASSERT_TRUE(other.create());
  EXPECT_TRUE(other.valid());
  ASSERT_TRUE(other.create()) << "a second creation changes nothing";
  EXPECT_TRUE(other.valid());
  other.close();
  EXPECT_FALSE(other.valid());
  other.close();
  EXPECT_FALSE(other.valid());
}

// Member order matters here: install and job come before ctx, whose initialiser takes the root
// path and the job's address. The data folder and the log are filled in only by SetUp.
struct LaunchFixture : ::testing::Test {
  // Paths with spaces, CJK and a character outside the BMP.
  FixtureInstall install{"Sorvek 音乐 🎵"};
  TempDir data{"sorvek-data"};
  fs::path dataDir;
  os::Job job;
  std::optional<Log> log;
  LaunchContext ctx{os::hostFlavor, install.root(), "", &job, nullptr, std::string(64, 'c')};

  void SetUp() override {
    EXPECT_FALSE(job.valid());
    ASSERT_TRUE(job.create());
    useDataDir(data.path() / fromU8("用户 数据"));
  }
  void TearDown() override { job.close(); }

  // Moves the folder, the log and the context together, so that the server's environment and the
  // shell's log name the same place. The folder is created first because the log does not create
  // it.
  void useDataDir(const fs::path& dir) {
    dataDir = dir;
    fs::create_directories(dataDir);
    log.emplace(os::hostFlavor, u8(dataDir));
    ctx.dataDir = u8(dataDir);
    ctx.log = &*log;
  }
  // The script has to be in place before the launch. A failed launch is reported here and gives
  // nullptr, so callers assert on the pointer before they use it.
  std::shared_ptr<ServerRun> start(const std::string& script, int64_t port = 8777) {
    install.script(script);
    auto r = launch(ctx, port);
    EXPECT_TRUE(r) << r.error().text;
    return r ? *r : nullptr;
  }
  // Stops at the first read that fails or gives 0 bytes; the caller cannot tell these two ends
  // apart.
  std::string readAll(ServerRun& run) {
    std::string out;
    char buf[4096];
    for (Result<size_t> n = run.readOutput(buf, sizeof buf); n && *n > 0; n = run.readOutput(buf, sizeof buf))
      out.append(buf, *n);
    return out;
  }
  // Does a single read. Failure and end of output both come back as 0, so asserting a size above 0
  // rules out both.
  size_t readSome(ServerRun& run, char* buf, size_t size) {
    Result<size_t> n = run.readOutput(buf, size);
    return n ? *n : 0;
  }
  fs::path file(const char* name) { return data.path() / name; }
};

}  // namespace

TEST_F(LaunchFixture, RecipeReachesTheServer) {
  fs::path report = file("report.txt");
  auto run = start("report " + u8(report) + "\nout READY\n", 45678);
  ASSERT_TRUE(run);
  EXPECT_EQ(readAll(*run), "READY\n");
  // The output has been read to its end before this wait, and the report is opened only after the
  // run is over, when it is complete.
  EXPECT_EQ(run->wait(), 0);
  run->release();

  FixtureReport r = readReport(report);
  const Flavor f = os::hostFlavor;
  EXPECT_EQ(r.args, (std::vector<std::string>{pythonPath(f, install.root()), "-X", "utf8", "-u", "-B",
                                              joinPath(f, {install.root(), "app", "server.py"})}));
  // Both sides pass through joinPath so that a different spelling of the same folder does not fail
  // the comparison.
  EXPECT_EQ(joinPath(f, {r.cwd}), joinPath(f, {install.root()}));
  EXPECT_EQ(envValue(r, "SORVEK_PORT"), "45678");
  EXPECT_EQ(envValue(r, "SORVEK_VERSION"), appVersion);
  EXPECT_EQ(envValue(r, "SORVEK_DATA_DIR"), u8(dataDir));
  EXPECT_EQ(envValue(r, "SORVEK_SHELL_PID"), std::to_string(os::currentProcessId()));
  EXPECT_EQ(envValue(r, "SORVEK_TOKEN"), std::string(64, 'c'));
  EXPECT_EQ(envValue(r, "SORVEK_NODE"), "<unset>");
  // The secret travels in the environment alone.
  for (const std::string& arg : r.args) EXPECT_EQ(arg.find("ccccccccccccccccc"), std::string::npos) << arg;

  if (f == Flavor::Linux) {
    // Exactly the three standard descriptors; standard error is a pipe of
    // its own that the shell copies into the log.
    std::vector<std::string> h = r.handles;
    // The entries begin with the descriptor number, so sorting puts 0, 1 and 2 at fixed places
    // whatever order the server listed them in.
    std::sort(h.begin(), h.end());
    ASSERT_EQ(h.size(), 3u) << ::testing::PrintToString(h);
    EXPECT_EQ(h[0], "0 /dev/null");
    EXPECT_EQ(h[1].rfind("1 pipe:", 0), 0u) << h[1];
    EXPECT_EQ(h[2].rfind("2 pipe:", 0), 0u) << h[2];
    // Rewrites the leading 2 as 1, so that only the pipe's identity is compared: "2 pipe:[71]"
    // becomes "1 pipe:[71]" and differs from "1 pipe:[70]". If both descriptors shared one pipe,
    // the strings would be equal.
    EXPECT_NE(h[1], h[2].replace(0, 1, "1"));
  }
}

TEST_F(LaunchFixture, OptionalToolsPresentAndMissing) {
  for (const OptionalTool& tool : optionalTools(os::hostFlavor)) {
    if (tool.variable == "SORVEK_FFPROBE") continue;  // left missing on purpose
    fs::path p = install.rootPath();
    for (auto e : tool.relative) p /= std::string(e);
    fs::create_directories(p.parent_path());
    // An empty file is enough, since the launch is expected to pass on the path of a tool that
    // exists, whatever it contains.
    writeText(p, "");
  }
  fs::path report = file("report.txt");
  auto run = start("report " + u8(report) + "\n");
  ASSERT_TRUE(run);
  run->wait();
  run->release();
  FixtureReport r = readReport(report);
  const std::string root = install.root();
  for (const OptionalTool& tool : optionalTools(os::hostFlavor)) {
    // The elements are views, so root is a named string that outlives them; a view of a temporary
    // would dangle.
    std::vector<std::string_view> elems{root};
    elems.insert(elems.end(), tool.relative.begin(), tool.relative.end());
    std::string want = tool.variable == "SORVEK_FFPROBE" ? "<unset>" : joinPath(os::hostFlavor, elems);
    EXPECT_EQ(envValue(r, std::string(tool.variable)), want) << tool.variable;
  }
}

TEST_F(LaunchFixture, ExitStatusAndKill) {
  auto run = start("exit 2\n");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->wait(), 2);
  run->kill();  // on an ended run: nothing happens
  run->release();

  // Several killers at once, while another thread waits: status 1.
  auto hung = start("out up\nhang\n");
  ASSERT_TRUE(hung);
  char buf[8];
  // Waiting for the first output makes sure the kills hit a server that is already running its
  // script.
  ASSERT_GT(readSome(*hung, buf, sizeof buf), 0u);
  // Starts at -2, which the check below does not accept, so a status that was never stored cannot
  // pass for a result.
  std::atomic<int64_t> status{-2};
  std::thread waiter([&] { status = hung->wait(); });
  std::vector<std::thread> killers;
  for (int i = 0; i < 4; ++i) killers.emplace_back([&] { hung->kill(); hung->kill(); });
  for (auto& k : killers) k.join();
  waiter.join();
  EXPECT_EQ(status.load(), 1);
  hung->kill();
  hung->release();
}

TEST_F(LaunchFixture, EveryEndOfARunTakesItsWholeTreeAlong) {
  // However the run ends, wait() returns only once everything it started is
  // gone, a grandchild that left the server's group or job included.
  enum End { JobClose, Kill, OwnExit };
  for (End end : {JobClose, Kill, OwnExit}) {
    SCOPED_TRACE(end);
    // Each round needs its own job, because the JobClose round closes it for good. The context
    // gets the fixture's job back at the end, before this one goes out of scope.
    os::Job fresh;
    ASSERT_TRUE(fresh.create());
    ctx.job = &fresh;
    fs::path plain = file("plain.pid"), detached = file("detached.pid"), go = file("go");
    // Files of the previous round must go: a leftover "go" would let the server exit at once, and
    // old pid files would name dead processes.
    for (const fs::path& f : {plain, detached, go}) fs::remove(f);
    auto run = start("child " + u8(plain) + "\ndetached " + u8(detached) + "\nout started\n" +
                     "waitfile " + u8(go) + "\nexit 3\n");
    ASSERT_TRUE(run);
    char buf[64];
    ASSERT_GT(readSome(*run, buf, sizeof buf), 0u);  // the pid files are written by then
    const long plainPid = std::stol(readText(plain)), detachedPid = std::stol(readText(detached));
    ASSERT_TRUE(processAlive(plainPid));
    if (end == JobClose) fresh.close();
    if (end == Kill) run->kill();
    if (end == OwnExit) writeText(go, "");
    // Only the server's own exit carries the script's status 3. Closing the job and killing the
    // run both give 1.
    EXPECT_EQ(run->wait(), end == OwnExit ? 3 : 1);
    EXPECT_FALSE(processAlive(plainPid));
    // Where the breakaway is refused, the pid file holds the negated error number instead of a
    // pid, so there is no process to look for.
    if (os::hostFlavor == Flavor::Windows)
      EXPECT_EQ(detachedPid, -long(5)) << "a breakaway is refused with ERROR_ACCESS_DENIED";
    else
      EXPECT_FALSE(processAlive(detachedPid));
    run->release();
    ctx.job = &job;
  }
}

TEST_F(LaunchFixture, WaitEndsTheOutputEvenWhenAGrandchildHoldsIt) {
  fs::path pidFile = file("grandchild.pid");
  auto run = start("child " + u8(pidFile) + "\nout bye\nexit 3\n");
  ASSERT_TRUE(run);
  std::string out;
  // The reader runs beside wait() and is joined before out is examined, so the string is never
  // touched by two threads at once.
  std::thread reader([&] { out = readAll(*run); });
  EXPECT_EQ(run->wait(), 3);
  reader.join();  // returns although the grandchild keeps the pipe open
  EXPECT_EQ(out, "bye\n");
  run->release();
}

TEST_F(LaunchFixture, FailedLaunchNamesTheErrorAndLeavesNothingOpen) {
  // Counted before the failing launches, so that a pipe end or handle left behind by one of them
  // shows as a difference.
  long before = openHandleCount();
  fs::remove(install.interpreter());
  auto r = launch(ctx, 8777);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_EQ(openHandleCount(), before);

  if (os::hostFlavor == Flavor::Linux) {
    writeText(install.interpreter(), "not a program");
    // The file now exists but has no execute bit, which leads to a different error than the
    // missing file above. Linux refuses this even for root.
    fs::permissions(install.interpreter(), fs::perms::owner_read | fs::perms::owner_write);
    r = launch(ctx, 8777);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("Permission denied"), std::string::npos) << r.error().text;
    EXPECT_EQ(openHandleCount(), before);
  }
}

TEST_F(LaunchFixture, ServerStartsWithoutALog) {
  const fs::path missing = data.path() / "missing";
  // Set directly, because useDataDir would create the folder. The context's log pointer stays
  // right, since emplace builds the new log in the same storage.
  log.emplace(os::hostFlavor, u8(missing));  // a folder that does not exist
  ctx.dataDir = u8(missing);
  auto run = start("err nowhere to go\nout READY\n");
  ASSERT_TRUE(run);
  EXPECT_EQ(readAll(*run), "READY\n");
  EXPECT_EQ(run->wait(), 0);
  EXPECT_FALSE(fs::exists(missing));
  run->release();
}

TEST(FreePort, GivesALoopbackPort) {
  int64_t p = freePort();
  EXPECT_GT(p, 0);
  EXPECT_LT(p, 65536);
}

TEST_F(LaunchFixture, AReaderTakesAtMostWhatThePipeHeldOnceTheRunHasEnded) {
  // A writer outside the run's tree (here: this test, through the server's
  // descriptor in /proc) keeps the output pipe full for ever; once the run
  // has ended, the reader takes what the pipe held then, and stops.
  if (os::hostFlavor != Flavor::Linux) GTEST_SKIP() << "opens the pipe through /proc";
  install.script("out started\nhang\n");
  // Spawned without launch(), so that the test holds the process itself and can use its pid to
  // find the descriptor.
  auto spawned = os::Process::spawn(baseRecipe(os::hostFlavor, install.root()).spawnSpec(os::environmentEntries()));
  ASSERT_TRUE(spawned) << spawned.error().text;
  os::Process& p = **spawned;
  char buf[65536];
  ASSERT_GT(p.readOutput(buf, sizeof buf).value_or(0), 0u);
  // This gives the test a write end of its own, which outlives the server. The pipe therefore
  // never reports an end of file by itself.
  const int writer = openForWriting("/proc/" + std::to_string(p.pid()) + "/fd/1");
  ASSERT_GE(writer, 0);

  std::atomic<bool> stop{false}, ended{false};
  std::atomic<size_t> afterEnd{0}, written{0};
  std::thread flood([&] {
    const std::string chunk(1 << 16, 'w');
    while (!stop) written += size_t(std::max(0L, writeSome(writer, chunk)));
  });
  std::thread reader([&] {
    for (;;) {
      Result<size_t> n = p.readOutput(buf, sizeof buf);
      if (!n || *n == 0) break;
      if (ended) afterEnd += *n;
    }
  });
  // More than 16 times the pipe's capacity can only have been written if the reader was draining
  // it all along, so the flood is well under way before the kill.
  ASSERT_TRUE(eventually([&] { return written > 16 * pipeCapacity; }));
  p.kill();
  EXPECT_EQ(p.wait().value_or(0), 1u);
  // Set only after wait() has returned, so that afterEnd counts just the reads that finish later.
  ended = true;
  // Has to come before stop is set; otherwise the reader might end only because the writer did.
  reader.join();  // ends although the writer never stops
  stop = true;
  flood.join();  // its writes fail now that nobody reads
  closeDescriptor(writer);
  // A read under way when the run ended, then what the pipe held.
  EXPECT_LE(afterEnd.load(), sizeof buf + pipeCapacity);
}
