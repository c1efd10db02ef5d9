// The chaos table of the Windows build: the program's own entry
// (shell/app/main.cpp, built as sorvek_music_chaos with the scaled-down
// timings of tests/chaos/chaos_timings.cpp: start timeout 3 s, restart pause
// 1 s, a health check every second with an 800 ms limit) run under Wine from
// temporary install folders against each fault a server or a user can cause.
// Each case is one row: the processes started from its install folder that
// are left once the shell has ended, the shell's notes missing from
// crash.log, whether the shell hung after the step that should end it, and
// its exit status. The table is printed and written to SORVEK_CHAOS_TABLE.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/log_rules.h"
#include "base/page_codec.h"
#include "base/texts.h"
#include "dialog_driver_client.h"
#include "win/utf16.h"
#include "../wintest.h"
#include "shell_run.h"
#include "window_testkit.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;

namespace {

// The shell has this long to end after the step that ends it; beyond it, it hangs.
constexpr auto kEndLimit = 20s;
// Processes of the install folder have this long to go after the shell ended.
constexpr auto kLeaveLimit = 5s;
const std::string kDriverWait = "60000";
// A server that answers its checks and stays.
const std::string kHealthy = "http 200\nout READY\nhang\n";
// Bytes written to standard output after READY in the flood case. A full
// GiB passes Wine's pipes in well under the time a row may take.
constexpr long long kStdoutFlood = 1LL << 30;

std::string ms(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// One line of the table.
struct Row {
  std::string name, left, notes, hang, status, detail;
};

std::vector<Row>& rows() {
  static std::vector<Row> all;
  return all;
}

std::string cell(std::string s) {
  for (size_t at = 0; (at = s.find('|', at)) != std::string::npos; at += 2) s.replace(at, 1, "\\|");
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

std::string tableText() {
  std::string t = "| case | processes left | notes lost | hang | exit status | detail |\n|---|---|---|---|---|---|\n";
  for (const Row& r : rows())
    t += "| " + cell(r.name) + " | " + cell(r.left) + " | " + cell(r.notes) + " | " + cell(r.hang) + " | " +
         cell(r.status) + " | " + cell(r.detail) + " |\n";
  return t;
}

// Prints the table after the last case and writes it beside the build.
class TableWriter : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::string t = tableText();
    std::printf("\nChaos table, Windows build under Wine:\n\n%s\n", t.c_str());
    std::fflush(stdout);
    writeText(fromU8(SORVEK_CHAOS_TABLE), t);
  }
};
[[maybe_unused]] ::testing::Environment* const tableWriter =
    ::testing::AddGlobalTestEnvironment(new TableWriter);

// The note texts of crash.log, in order: a note line is the time, " [窗口] "
// and the text; the server's own lines have no such mark.
std::vector<std::string> notesIn(const fs::path& log) {
  std::vector<std::string> out;
  const std::string all = readText(log);
  const std::string mark = " [窗口] ";
  for (size_t at = 0, nl; at < all.size(); at = nl + 1) {
    nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    const std::string line = all.substr(at, nl - at);
    const size_t m = line.find(mark);
    if (m == 19) out.push_back(line.substr(m + mark.size()));  // after "YYYY-MM-DD HH:MM:SS"
  }
  return out;
}

size_t countOf(const std::vector<std::string>& all, const std::string& text) {
  return size_t(std::count(all.begin(), all.end(), text));
}

// The dialogs (message boxes, the folder chooser) that process pid shows.
std::vector<HWND> dialogsOf(DWORD pid) {
  return topLevelWindows(pid, [](HWND w) { return classOf(w) == L"#32770" && IsWindowVisible(w); });
}

std::string pageUrl(const std::string& port) { return "http://127.0.0.1:" + port + "/"; }

// One case: an install folder of the chaos build, one start of the shell,
// and the row that its end fills in. A case that fails before its end still
// gets its row: the shell is then ended from here and its leftovers counted.
class Trial {
 public:
  explicit Trial(std::string name) : name_(std::move(name)), in_(fromU8(SORVEK_CHAOS_EXE)) {}
  ~Trial() {
    if (!finished_) finish({}, std::nullopt, "the case failed before its end: the shell was ended from the test");
  }
  Trial(const Trial&) = delete;
  Trial& operator=(const Trial&) = delete;

  Install& in() { return in_; }
  fs::path crashLog() const { return in_.data() / "crash.log"; }
  fs::path file(const std::string& name) const { return in_.inRoot(name); }
  std::vector<std::string> notes() const { return notesIn(crashLog()); }

  ShellRun& start(const std::vector<std::string>& env = {}) {
    started_ = std::chrono::steady_clock::now();
    run_.emplace(in_, env);
    return *run_;
  }
  ShellRun& run() { return *run_; }
  std::chrono::steady_clock::duration elapsed() const { return std::chrono::steady_clock::now() - started_; }

  // Waits until crash.log holds these notes (in this order, among others).
  bool awaitNotes(const std::vector<std::string>& texts, std::chrono::milliseconds limit = 20s) const {
    return eventually([&] {
      const std::vector<std::string> all = notes();
      size_t i = 0;
      for (const std::string& n : all)
        if (i < texts.size() && n == texts[i]) ++i;
      return i == texts.size();
    }, limit);
  }

  // Closes the main window as its close button does (from this process).
  void closeWindow() {
    HWND w = run_->window(2s);
    ASSERT_TRUE(w) << "no window to close";
    PostMessageW(w, WM_CLOSE, 0, 0);
  }

  // After the step that should end the shell: waits for its end (past the
  // limit it hangs and is ended here), counts what its install folder left,
  // and compares crash.log's notes with what the case owes. `expectedStatus`
  // none: the case did not get as far as its end. Notes are dropped by rule
  // when `dropped` says why (crash.log unusable by design).
  void finish(const std::vector<std::string>& expected, std::optional<DWORD> expectedStatus, std::string detail,
              const std::string& dropped = "") {
    finished_ = true;
    Row row;
    row.name = name_;
    row.detail = std::move(detail);
    std::optional<DWORD> status;
    if (run_) {
      status = run_->exitStatus(expectedStatus ? std::chrono::milliseconds(kEndLimit) : 1ms);
      if (!status) {
        TerminateProcess(run_->process(), 99);
        WaitForSingleObject(run_->process(), 10000);
      }
    }
    row.hang = !expectedStatus ? "-" : status ? "no" : "yes (ended from the test)";
    row.status = status ? std::to_string(*status) : "-";

    eventually([&] { return runningFrom(in_.root()).empty(); }, kLeaveLimit);
    const std::vector<DWORD> left = runningFrom(in_.root());
    row.left = std::to_string(left.size());
    for (DWORD pid : left) {
      Handle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (p) {
        TerminateProcess(p.h, 99);
        WaitForSingleObject(p.h, 5000);
      }
    }

    const std::vector<std::string> found = notes();
    size_t lost = 0;
    std::map<std::string, size_t> owed;
    for (const std::string& n : expected) ++owed[n];
    for (const auto& [text, n] : owed) lost += n > countOf(found, text) ? n - countOf(found, text) : 0;
    std::vector<std::string> extra;
    for (const std::string& n : found)
      if (!owed.count(n) || countOf(found, n) > owed[n]) extra.push_back(n);
    if (!dropped.empty())
      row.notes = "dropped by rule: " + dropped;
    else
      row.notes = std::to_string(lost) + " of " + std::to_string(expected.size());
    if (!extra.empty()) row.detail += "; unexpected notes: " + std::to_string(extra.size());
    rows().push_back(row);

    if (!expectedStatus) return;  // the failure that got here is reported already
    EXPECT_TRUE(left.empty()) << left.size() << " processes from the install folder outlived the shell";
    EXPECT_TRUE(status.has_value()) << "the shell hung";
    if (status) {
      EXPECT_EQ(*status, *expectedStatus);
    }
    if (run_) {
      EXPECT_EQ(violations(run_->records()), std::vector<Record>{});
    }
    if (dropped.empty()) {
      EXPECT_EQ(found, expected) << "crash.log:\n" << readText(crashLog());
    } else {
      EXPECT_TRUE(found.empty());
    }
  }

 private:
  std::string name_;
  Install in_;
  std::optional<ShellRun> run_;
  std::chrono::steady_clock::time_point started_;
  bool finished_ = false;
};

// Presses OK in the fatal box and returns its text.
std::string closeFatalBox(ShellRun& run) {
  DialogDriver driver({"wait-box", kDriverWait}, run.pid());
  DriverResult r = driver.finish();
  EXPECT_EQ(r.status, 0) << r.output;
  return r.value("text");
}

std::vector<std::string> times(const std::vector<std::string>& notes, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), notes.begin(), notes.end());
  return out;
}

std::string runsAndPorts(const std::vector<std::string>& ports) {
  std::vector<std::string> distinct = ports;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  return std::to_string(ports.size()) + " runs on " + std::to_string(distinct.size()) +
         (distinct.size() == 1 ? " port" : " ports");
}

}  // namespace

// --- Servers that never become ready, or keep dying -------------------------

// Each run ends the same way, four runs within the restart window end the
// program through the fatal box.
TEST(Chaos, ServerKeepsEnding) {
  const struct {
    const char* name;
    const char* script;
    std::vector<std::string> notesOfARun;
    int64_t lastStatus;
    bool newPortEachRun;  // exit 2 before READY: the port was taken
    const char* how;
  } cases[] = {
      {"a silent server (never READY)", "hang\n", {startTimeoutNote(3s), serverExitNote(1, false)}, 1, false,
       ", each killed at the start timeout"},
      {"a crash loop (READY, exit 1 after 300 ms)", "http 200\nout READY\nsleep 300\nexit 1\n",
       {serverExitNote(1, true)}, 1, false, ""},
      {"exit 2 loops (before READY)", "exit 2\n", {serverExitNote(2, false)}, 2, true, " (a new one each time)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trial t(c.name);
    t.in().script(std::string("portlog P\n") + c.script);
    ShellRun& run = t.start();
    const std::string text = closeFatalBox(run);
    const auto boxAt = t.elapsed();
    EXPECT_EQ(text, repeatedExitMessage(c.lastStatus, u8(t.in().data())));
    const std::vector<std::string> ports = linesOf(t.file("P"));
    EXPECT_EQ(ports.size(), 4u);
    if (c.newPortEachRun) {
      for (size_t i = 1; i < ports.size(); ++i) EXPECT_NE(ports[i], ports[i - 1]) << "run " << i + 1;
    }
    t.finish(times(c.notesOfARun, 4), 0,
             runsAndPorts(ports) + c.how + "; the fatal box after " + ms(boxAt) + ", closed with OK");
  }
}

// --- The health check ---------------------------------------------------------

// The first run's /api/ping misbehaves; the next run is healthy.
TEST(Chaos, PingMisbehaves) {
  const struct {
    const char* mode;
    const char* name;
  } cases[] = {
      {"hang", "/api/ping hanging"},
      {"trickle", "/api/ping trickling (200, a byte every 50 ms)"},
      {"redirect", "/api/ping redirecting without end"},
      {"204", "/api/ping answering 204"},
      {"404", "/api/ping answering 404"},
      {"500", "/api/ping answering 500"},
      {"503", "/api/ping answering 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Trial t(c.name);
    t.in().script(std::string("portlog P\nhttp ") + c.mode + "\nout READY\nhang\n");
    ShellRun& run = t.start();
    ASSERT_TRUE(run.awaitPage());
    const auto readyAt = t.elapsed();
    t.in().script("portlog P\n" + kHealthy);
    const std::vector<std::string> owed = {pingDeadNote(3), serverExitNote(1, true)};
    ASSERT_TRUE(t.awaitNotes(owed));
    const auto deadAt = t.elapsed();
    ASSERT_TRUE(eventually([&] { return linesOf(t.file("P")).size() == 2; }));
    const std::vector<std::string> ports = linesOf(t.file("P"));
    std::string back;
    if (ports[1] == ports[0]) {
      ASSERT_TRUE(run.await("execute", std::string(kServerBackHook)));
      back = "the page told the server is back";
    } else {
      ASSERT_TRUE(run.await("navigate", pageUrl(ports[1])));
      back = "the page sent to the new port";
    }
    t.closeWindow();
    t.finish(owed, 0,
             "PING_DEAD " + ms(deadAt - readyAt) + " after the page; " + runsAndPorts(ports) + ", " + back +
                 "; closed");
  }
}

// --- What the server writes ----------------------------------------------------

TEST(Chaos, GigabyteOnStdout) {
  Trial t("1 GiB on stdout after READY");
  t.in().script("http 200\nout READY\nfloodbytes " + std::to_string(kStdoutFlood) + "\npid DONE\nhang\n");
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  const auto from = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return fs::exists(t.file("DONE")); }, 120s)) << "the output was not drained";
  const auto took = std::chrono::steady_clock::now() - from;
  const double seconds = std::chrono::duration<double>(took).count();
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.0f MiB/s", double(kStdoutFlood) / (1 << 20) / seconds);
  // Still answering the page afterwards.
  run.pagePosts(R"({"id":1,"method":"sorvekNoSuchThing","params":[]})");
  ASSERT_TRUE(run.await("execute", resolveScript(1, "null")));
  t.closeWindow();
  t.finish({}, 0, "drained in " + ms(took) + " (" + rate + "), the page answered afterwards; closed");
}

// Output before READY that the scanner must get past.
TEST(Chaos, NoiseBeforeReady) {
  const struct {
    const char* name;
    const char* script;
    const char* found;
  } cases[] = {
      {"a 1 MiB line before READY", "rawout 1048576\nout \n", "READY on the next line found"},
      {"binary garbage before READY (1 MiB)", "garbage 1048576\n", "READY after it found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trial t(c.name);
    t.in().script(c.script + kHealthy);
    ShellRun& run = t.start();
    ASSERT_TRUE(run.awaitPage());
    const auto at = t.elapsed();
    t.closeWindow();
    t.finish({}, 0, std::string(c.found) + ", the page after " + ms(at) + "; closed");
  }
}

TEST(Chaos, StderrFlood) {
  Trial t("a stderr flood (2 MB, then exit 5)");
  t.in().script("http 200\nout READY\nerrbytes 2000000\nexit 5\n");
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  t.in().script(kHealthy);
  const std::vector<std::string> owed = {serverExitNote(5, true)};
  ASSERT_TRUE(t.awaitNotes(owed));
  ASSERT_TRUE(run.await("execute", std::string(kServerBackHook)));

  const std::string log = readText(t.crashLog());
  size_t longest = 0;
  for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
    longest = std::max(longest, nl + 1 - at);
  EXPECT_LE(log.size(), kLogTrimAbove + longest);
  const size_t last = log.rfind("the last error line\n");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(log.find(serverExitNote(5, true), last), std::string::npos) << "the note follows the flood";
  t.closeWindow();
  t.finish(owed, 0,
           "crash.log " + std::to_string(log.size()) + " bytes (limit 524288 + one line of " +
               std::to_string(longest) + "), the flood's last line and the exit note in it; the server back");
}

// --- The port -------------------------------------------------------------------

TEST(Chaos, PortTakenBetweenRuns) {
  Trial t("the port taken between runs");
  t.in().script("portlog P\npid S\nhttp 200\nout READY\nwaitfile GO\nexit 1\n");
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  const std::string first = linesOf(t.file("P")).at(0);
  Handle server(OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::stol(readText(t.file("S"))))));
  ASSERT_TRUE(server);
  t.in().script("portlog P\n" + kHealthy);

  // The server ends; during the restart pause this process takes its port.
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  writeText(t.file("GO"), "");
  ASSERT_EQ(WaitForSingleObject(server.h, 10000), DWORD(WAIT_OBJECT_0));
  SOCKET taker = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(u_short(std::stoi(first)));
  const bool taken = eventually([&] {
    return bind(taker, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(taker, 1) == 0;
  }, 900ms);
  EXPECT_TRUE(taken) << "the port could not be had: " << WSAGetLastError();

  const std::vector<std::string> owed = {serverExitNote(1, true), serverExitNote(2, false)};
  EXPECT_TRUE(t.awaitNotes(owed));
  ASSERT_TRUE(eventually([&] { return linesOf(t.file("P")).size() == 3; }));
  const std::vector<std::string> ports = linesOf(t.file("P"));
  EXPECT_EQ(ports[1], first) << "the second run tried the same port";
  EXPECT_NE(ports[2], first);
  EXPECT_TRUE(run.await("navigate", pageUrl(ports[2])));
  closesocket(taker);
  WSACleanup();
  t.closeWindow();
  t.finish(owed, 0,
           "the second run exited 2 on the taken port, the third ran on a new one and the page followed; closed");
}

// --- The window closed at every phase -------------------------------------------

TEST(Chaos, ClosedBeforeReady) {
  Trial t("window closed before READY");
  t.in().script("portlog P\nhang\n");
  ShellRun& run = t.start();
  ASSERT_TRUE(run.await("html"));
  ASSERT_TRUE(eventually([&] { return linesOf(t.file("P")).size() == 1; }));
  const auto at = t.elapsed();
  t.closeWindow();
  t.finish({}, 0, "closed " + ms(at) + " after the start, the loading page showing and the server running");
}

TEST(Chaos, ClosedDuringRestartPause) {
  Trial t("window closed during a restart pause");
  t.in().script("portlog P\nhttp 200\nout READY\nexit 1\n");
  t.start();
  const std::vector<std::string> owed = {serverExitNote(1, true)};
  ASSERT_TRUE(t.awaitNotes(owed));
  t.closeWindow();
  const auto at = t.elapsed();
  t.finish(owed, 0, "closed at " + ms(at) + ", right after the exit note");
  EXPECT_EQ(linesOf(t.file("P")).size(), 1u) << "a run started after the close";
}

TEST(Chaos, ClosedWhileFolderChooserOpen) {
  Trial t("window closed while the folder chooser is open");
  t.in().script(kHealthy);
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  run.pagePosts(R"({"id":1,"method":"sorvekPickFolder","params":[]})");
  ASSERT_TRUE(eventually([&] { return !dialogsOf(run.pid()).empty(); }, 20s)) << "no chooser";
  t.closeWindow();
  t.finish({}, 0,
           "WM_CLOSE to the main window while the chooser is modal: the chooser goes with it, its answer "
           "reaches no closed web view");
}

TEST(Chaos, ClosedWhileFatalBoxOpen) {
  Trial t("window closed while the fatal box is open");
  t.in().script("exit 3\n");
  ShellRun& run = t.start();
  ASSERT_TRUE(eventually([&] { return !dialogsOf(run.pid()).empty(); }, 30s)) << "no box";
  t.closeWindow();
  t.finish(times({serverExitNote(3, false)}, 4), 0, "the box left open, the main window closed");
}

// --- The shell ended from outside -------------------------------------------------

TEST(Chaos, ShellTerminated) {
  Trial t("shell ended hard (TerminateProcess)");
  t.in().script("child G\n" + kHealthy);
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  ASSERT_TRUE(eventually([&] { return !readText(t.file("G")).empty(); }));
  ASSERT_TRUE(TerminateProcess(run.process(), 9));
  t.finish({}, 9, "server and grandchild running; the shell's job took both with it");
}

TEST(Chaos, ShellAskedToEnd) {
  Trial t("shell ended soft (taskkill without /F: WM_CLOSE)");
  t.in().script("child G\n" + kHealthy);
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  ASSERT_TRUE(eventually([&] { return !readText(t.file("G")).empty(); }));
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring exe = std::wstring(system) + L"\\taskkill.exe";
  std::wstring line = L"taskkill /PID " + std::to_wstring(run.pid());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul.h;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, 10000);
  DWORD taskkill = 99;
  GetExitCodeProcess(pi.hProcess, &taskkill);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(taskkill, 0u);
  t.finish({}, 0, "Wine's taskkill.exe posts WM_CLOSE to the window; the orderly stop follows");
}

// --- Grandchildren ------------------------------------------------------------------

// The memory the shell has committed, in MiB (-1 when the system does not say).
long long committedMiB(HANDLE process) {
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (!GetProcessMemoryInfo(process, &memory, sizeof memory)) return -1;
  return (long long)(memory.PagefileUsage >> 20);
}

TEST(Chaos, GrandchildFloodsStdout) {
  Trial t("a grandchild flooding stdout");
  t.in().script("http 200\nout READY\nwaitfile F\nfloodchild G\nhang\n");
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  const long long before = committedMiB(run.process());
  writeText(t.file("F"), "");
  ASSERT_TRUE(eventually([&] { return !readText(t.file("G")).empty(); }));
  // While it floods: the page is answered, and five checks pass without a note.
  run.pagePosts(R"({"id":1,"method":"sorvekNoSuchThing","params":[]})");
  ASSERT_TRUE(run.await("execute", resolveScript(1, "null")));
  EXPECT_FALSE(eventually([&] { return !t.notes().empty(); }, 2s)) << "a note during the flood";
  const long long after = committedMiB(run.process());
  // One endless line: the shell keeps no more of it than it examines.
  EXPECT_LT(after - before, 32) << before << " MiB before, " << after << " MiB after";
  t.closeWindow();
  t.finish({}, 0,
           "an endless line without a line feed; the page answered and no note in 2 s of it; the shell's "
           "memory " + std::to_string(before) + " MiB before, " + std::to_string(after) + " MiB after; closed");
}

TEST(Chaos, GrandchildTriesToLeave) {
  Trial t("a grandchild that tries to leave (CREATE_BREAKAWAY_FROM_JOB)");
  t.in().script("detached G\n" + kHealthy);
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  ASSERT_TRUE(eventually([&] { return !readText(t.file("G")).empty(); }));
  const std::string result = readText(t.file("G"));
  EXPECT_EQ(result, "-5\n") << "the breakaway was not refused with access denied";
  t.closeWindow();
  t.finish({}, 0, "its start refused (error " + result.substr(1, result.size() - 2) + ", access denied); closed");
}

// --- crash.log unusable ---------------------------------------------------------------

TEST(Chaos, CrashLogIsAFolder) {
  Trial t("crash.log is a folder");
  fs::create_directories(t.crashLog());
  t.in().script("err a line for crash.log\nexit 3\n");
  ShellRun& run = t.start();
  EXPECT_EQ(closeFatalBox(run), repeatedExitMessage(3, u8(t.in().data())));
  EXPECT_TRUE(fs::is_directory(t.crashLog()));
  EXPECT_TRUE(fs::is_empty(t.crashLog()));
  t.finish({}, 0, "4 runs, fatal box, OK; the folder left as it was, empty",
           "a folder is never written (4 exit notes and 4 error lines due)");
}

TEST(Chaos, CrashLogIsReadOnly) {
  const std::string name = "crash.log is a read-only file";
  TempDir probeDir("sorvek-readonly");
  const std::wstring probePath = (probeDir.path() / "probe.log").wstring();
  writeText(probeDir.path() / "probe.log", "kept\n");
  SetFileAttributesW(probePath.c_str(), FILE_ATTRIBUTE_READONLY);
  HANDLE probe = CreateFileW(probePath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  SetFileAttributesW(probePath.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    rows().push_back({name, "n/a", "n/a", "n/a", "n/a",
                      "not under this Wine: it keeps the attribute as the file's Unix write permission, which "
                      "does not stop root, so a writer gets in (the shell's rule: not opened, notes dropped)"});
    GTEST_SKIP() << "Wine lets a writer open a read-only file here (run as root)";
  }

  Trial t(name);
  writeText(t.crashLog(), "kept\n");
  const std::wstring path = t.crashLog().wstring();
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  t.in().script("err a line for crash.log\nexit 3\n");
  ShellRun& run = t.start();
  EXPECT_EQ(closeFatalBox(run), repeatedExitMessage(3, u8(t.in().data())));
  const std::string kept = readText(t.crashLog());
  EXPECT_EQ(kept, "kept\n");
  EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // for the folder's removal
  t.finish({}, 0, "4 runs, fatal box, OK; the file unchanged",
           "a read-only file cannot be opened for writing (4 exit notes and 4 error lines due)");
}

TEST(Chaos, CrashLogHeldWithoutSharing) {
  Trial t("crash.log held open by another program (no write sharing)");
  writeText(t.crashLog(), "kept\n");
  Handle holder(CreateFileW(t.crashLog().wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr));
  ASSERT_TRUE(holder);
  t.in().script("err a line for crash.log\nexit 3\n");
  ShellRun& run = t.start();
  EXPECT_EQ(closeFatalBox(run), repeatedExitMessage(3, u8(t.in().data())));
  EXPECT_EQ(readText(t.crashLog()), "kept\n");
  t.finish({}, 0, "4 runs, fatal box, OK; the file unchanged",
           "the system refuses the open (sharing violation) (4 exit notes and 4 error lines due)");
}

TEST(Chaos, CrashLogAsLinkOrFifo) {
  rows().push_back({"crash.log is a symbolic link", "n/a", "n/a", "n/a", "n/a",
                    "not under Wine: CreateSymbolicLinkW answers success and makes nothing, and a Unix link "
                    "shows as its target, not as a reparse point (the rule is proven on Linux)"});
  rows().push_back({"crash.log is a FIFO", "n/a", "n/a", "n/a", "n/a",
                    "no such thing on Windows: named pipes live only under \\\\.\\pipe\\, never in a folder"});
}
