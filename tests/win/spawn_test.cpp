// Starting the server process: what the child receives, how a failed start
// ends, and the output pipe between the reader, wait() and kill().
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/cmdline.h"
#include "win/utf16.h"
#include "wintest.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {

struct SpawnFixture : ::testing::Test {
  FixtureInstall install{"Sorvek 音乐"};
  TempDir data{"sorvek-spawn"};
  os::Job job;
  void SetUp() override { ASSERT_TRUE(job.create()); }
  void TearDown() override { job.close(); }  // ends any grandchild left
  fs::path file(const char* name) const { return data.path() / name; }
};

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// An inheritable handle on a file with a name that only a leak can show.
Handle inheritableMarker(const fs::path& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

TEST_F(SpawnFixture, ChildHoldsTheThreeStandardHandlesOnly) {
  const fs::path marker = file("leak-marker.bin");
  Handle leak = inheritableMarker(marker);
  ASSERT_TRUE(leak);
  fs::path report = file("report.txt");
  install.script("report " + u8(report) + "\n");

  for (bool pipeErrors : {false, true}) {
    os::SpawnSpec spec = fixtureLaunch(install);
    spec.pipeErrors = pipeErrors;
    auto p = spawnOrFail(spec);
    ASSERT_TRUE(p);
    EXPECT_EQ(waitFor(*p), 0);
    FixtureReport r = readReport(report);
    ASSERT_EQ(r.handles.size(), 3u) << ::testing::PrintToString(r.handles);
    EXPECT_EQ(r.handles[0], "stdin char");  // the null device
    EXPECT_EQ(r.handles[1], "stdout pipe");
    EXPECT_EQ(r.handles[2], pipeErrors ? "stderr pipe" : "stderr char");
    EXPECT_FALSE(mentions(r.handles, "leak-marker")) << ::testing::PrintToString(r.handles);
  }

  // The same child started by a plain CreateProcessW that inherits every
  // inheritable handle does show the marker: the report can see a leak.
  os::SpawnSpec spec = fixtureLaunch(install);
  std::wstring cmd = os::win::toUtf16(buildCommandLine(spec.args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(os::win::toUtf16(spec.program).c_str(), cmd.data(), nullptr, nullptr,
                             TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  Handle process(pi.hProcess), thread(pi.hThread);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(mentions(readReport(report).handles, "leak-marker"));
}

TEST_F(SpawnFixture, ArgumentsEnvironmentAndFolderArriveAsGiven) {
  fs::path report = file("report.txt");
  install.script("report " + u8(report) + "\n");
  os::SpawnSpec spec = fixtureLaunch(install);
  const std::string script = spec.args.back();
  spec.args = {spec.program, "", "a b", "tab\there", "q\"uote", "C:\\my dir\\", "\\\\\"",
               "歌 曲 🎵", script};
  std::vector<std::string> own = spec.env;
  // Unsorted on purpose, with a per-drive entry and an empty value.
  spec.env = {"ZED=last letter first", "=C:=C:\\somewhere", "alpha=lower", "EMPTY=",
              "TEXT=歌 曲 🎵"};
  for (const std::string& e : own)
    if (startsWith(e, "SYSTEMROOT=") || startsWith(e, "SystemRoot=")) spec.env.push_back(e);
  fs::path work = data.path() / fromU8("工作 目录");
  fs::create_directories(work);
  spec.workDir = u8(work);

  auto p = spawnOrFail(spec);
  ASSERT_TRUE(p);
  EXPECT_EQ(waitFor(*p), 0);
  FixtureReport r = readReport(report);
  EXPECT_EQ(r.args, spec.args);
  EXPECT_EQ(r.cwd, u8(work));
  // The system may add entries of its own (Wine does), never reorder ours.
  size_t at = 0;
  for (const std::string& want : spec.env) {
    while (at < r.env.size() && r.env[at] != want) ++at;
    EXPECT_LT(at, r.env.size()) << want << " missing or out of order in "
                                << ::testing::PrintToString(r.env);
  }
}

TEST_F(SpawnFixture, FailedStartLeavesNothingOpen) {
  struct Case {
    const char* what;
    void (*prepare)(FixtureInstall&, os::SpawnSpec&);
  } cases[] = {
      {"interpreter missing", [](FixtureInstall& i, os::SpawnSpec&) { fs::remove(i.interpreter()); }},
      {"interpreter is no program",
       [](FixtureInstall& i, os::SpawnSpec&) { writeText(i.interpreter(), "not a program"); }},
      {"working folder missing",
       [](FixtureInstall& i, os::SpawnSpec& s) { s.workDir = u8(i.rootPath() / "missing"); }},
  };
  bool warmed = false;
  for (const Case& c : cases) {
    FixtureInstall broken("broken");
    os::SpawnSpec spec = fixtureLaunch(broken);
    spec.pipeErrors = true;
    spec.job = &job;
    c.prepare(broken, spec);
    if (!warmed) {  // the system's own first-use caches are not a leak
      (void)os::Process::spawn(spec);
      warmed = true;
    }
    const long before = openHandleCount();
    std::string error;
    {
      auto p = os::Process::spawn(spec);
      EXPECT_FALSE(p) << c.what;
      if (!p) error = p.error().text;
    }
    EXPECT_EQ(openHandleCount(), before) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(error.back() != '\n' && error.back() != '\r') << c.what << ": " << error;
  }
}

TEST_F(SpawnFixture, OutputLeftInThePipeSurvivesWait) {
  // The grandchild keeps the pipe open, so the end of the output comes only
  // from wait(); what the server wrote before is still delivered.
  install.script("child " + u8(file("gc.pid")) + "\nout bye\nexit 3\n");
  os::SpawnSpec spec = fixtureLaunch(install);
  spec.job = &job;
  auto p = spawnOrFail(spec);
  ASSERT_TRUE(p);
  EXPECT_EQ(waitFor(*p), 3);
  EXPECT_EQ(readAll(*p), "bye\n");
  char c;
  EXPECT_EQ(readSome(*p, &c, 1), 0);
}

TEST_F(SpawnFixture, LargeOutputArrivesWholeWhileWaitRuns) {
  for (bool grandchild : {false, true}) {
    const size_t size = 2'000'000;
    std::string script = "rawout " + std::to_string(size) + "\nexit 0\n";
    if (grandchild) script = "child " + u8(file("gc.pid")) + "\n" + script;
    install.script(script);
    os::SpawnSpec spec = fixtureLaunch(install);
    spec.job = &job;
    auto p = spawnOrFail(spec);
    ASSERT_TRUE(p);
    std::string out;
    std::thread reader([&] { out = readAll(*p); });
    EXPECT_EQ(waitFor(*p), 0);
    reader.join();
    EXPECT_EQ(out.size(), size) << "grandchild " << grandchild;
    EXPECT_EQ(out.find_first_not_of('x'), std::string::npos);
  }
}

TEST_F(SpawnFixture, KillEndsABlockedReader) {
  install.script("out up\nhang\n");
  os::SpawnSpec spec = fixtureLaunch(install);
  auto p = spawnOrFail(spec);
  ASSERT_TRUE(p);
  char buf[16];
  ASSERT_EQ(readSome(*p, buf, sizeof buf), 3);
  std::atomic<long> last{-2};
  std::thread reader([&] { last = readSome(*p, buf, sizeof buf); });
  std::thread killer([&] { p->kill(); });
  killer.join();
  EXPECT_EQ(waitFor(*p), 1);
  reader.join();
  EXPECT_EQ(last.load(), 0);
  p->kill();  // ended: no effect, no failure
}
