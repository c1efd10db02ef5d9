// The chaos table of the Windows build: the program's own entry
// (shell/app/main.cpp, built as sorvek_music_chaos with the scaled-down
// timings of tests/chaos/chaos_timings.cpp: start timeout 3 s, restart pause
// 1 s, a health check every second with an 800 ms limit) run under Wine from
// temporary install folders against each fault a server or a user can cause.
// Each case is one row: the processes started from its install folder that
// are left once the shell has ended, the shell's notes missing from
// crash.log, whether the shell hung after the step that should end it, and
// its exit status. The cases' names and the units of their details (seconds
// with one decimal, KiB, MiB) are those of the Linux table
// (tests/chaos/chaos_table.py). The table is printed and written to
// SORVEK_CHAOS_TABLE, its records (tests/chaos/merge_tables.py says what they
// hold) to the same name ending in .json.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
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

// Seconds with one decimal, as the details write them.
std::string secs(std::chrono::steady_clock::duration d) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1f s", std::chrono::duration<double>(d).count());
  return out;
}

// One line of the table, one record of the results. Empty where unknown:
// `pass` where the case cannot happen here (the detail says why), the
// counts where the case did not get as far as its end.
struct Row {
  std::string name;
  std::optional<bool> pass;
  std::optional<size_t> left, lost;
  size_t due = 0;
  bool byRule = false;
  std::optional<bool> hang;
  std::optional<std::string> status;
  std::string detail;
  std::optional<double> seconds;
};

std::vector<Row>& rows() {
  static std::vector<Row> all;
  return all;
}

// A row for a case that cannot happen on this platform.
void notHere(const std::string& name, const std::string& why) {
  Row r;
  r.name = name;
  r.detail = why;
  rows().push_back(r);
}

std::string cell(std::string s) {
  for (size_t at = 0; (at = s.find('|', at)) != std::string::npos; at += 2) s.replace(at, 1, "\\|");
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

std::string mark(const Row& r) { return !r.pass ? "—" : *r.pass ? "✓" : "✗"; }

// The table as merge_tables.py's platform_table writes the Linux one.
std::string tableText() {
  std::string t = "| | case | processes left | notes lost | hang | exit status | detail | seconds |\n"
                  "|---|---|---|---|---|---|---|---|\n";
  for (const Row& r : rows()) {
    std::vector<std::string> four(4, "n/a");
    if (r.pass) {
      four = {r.left ? std::to_string(*r.left) : "?",
              r.byRule ? "dropped by rule (" + std::to_string(r.due) + " due)"
              : r.lost ? std::to_string(*r.lost) + " of " + std::to_string(r.due)
                       : "?",
              !r.hang ? "?" : *r.hang ? "yes" : "no", r.status.value_or("?")};
    }
    char seconds[32] = "";
    if (r.seconds) std::snprintf(seconds, sizeof seconds, "%.1f", *r.seconds);
    t += "| " + mark(r) + " | " + cell(r.name);
    for (const std::string& c : four) t += " | " + cell(c);
    t += " | " + cell(r.detail) + " | " + seconds + " |\n";
  }
  return t;
}

std::string json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}
template <class T>
std::string json(const std::optional<T>& v) {
  if (!v) return "null";
  if constexpr (std::is_same_v<T, bool>) return *v ? "true" : "false";
  else if constexpr (std::is_same_v<T, std::string>) return json(*v);
  else if constexpr (std::is_same_v<T, double>) {
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", *v);
    return out;
  } else return std::to_string(*v);
}

// The machine and the system the run had.
std::string machineName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
  DWORD size = sizeof name;
  GetComputerNameA(name, &size);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::string(name) + ", " + std::to_string(info.dwNumberOfProcessors) + " cores";
}
std::string systemName() {
  using Version = const char*(__cdecl*)();
  const auto wine = reinterpret_cast<Version>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  return wine ? std::string("Wine ") + wine() : "Windows";
}

// The run's records, as the Linux table's run writes them.
std::string resultsText(const std::string& started, double seconds) {
  std::string t = "{\n \"platform\": \"Windows\",\n \"started\": " + json(started) + ",\n \"machine\": " +
                  json(machineName()) + ",\n \"system\": " + json(systemName()) + ",\n \"seconds\": " +
                  json(std::optional<double>(seconds)) + ",\n \"cases\": [";
  const char* comma = "";
  for (const Row& r : rows()) {
    t += std::string(comma) + "\n  {\"name\": " + json(r.name) + ", \"pass\": " + json(r.pass) +
         ", \"processes_left\": " + json(r.left) + ", \"notes_lost\": " + json(r.lost) +
         ", \"notes_due\": " + std::to_string(r.due) + ", \"notes_by_rule\": " + (r.byRule ? "true" : "false") +
         ", \"hang\": " + json(r.hang) + ", \"exit_status\": " + json(r.status) + ", \"detail\": " +
         json(r.detail) + ", \"seconds\": " + json(r.seconds) + "}";
    comma = ",";
  }
  return t + "\n ]\n}\n";
}

// Prints the table after the last case and writes it and the records
// beside the build.
class TableWriter : public ::testing::Environment {
 public:
  void SetUp() override {
    began_ = std::chrono::steady_clock::now();
    const std::time_t now = std::time(nullptr);
    char at[32];
    std::strftime(at, sizeof at, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    started_ = at;
  }
  void TearDown() override {
    const std::string t = tableText();
    std::printf("\nChaos table, Windows build under Wine:\n\n%s\n", t.c_str());
    std::fflush(stdout);
    const std::string table = SORVEK_CHAOS_TABLE;
    writeText(fromU8(table), t);
    writeText(fromU8(table.substr(0, table.rfind('.')) + ".json"),
              resultsText(started_, std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count()));
  }

 private:
  std::chrono::steady_clock::time_point began_;
  std::string started_;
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

// The running test's result: its failures (and skips), one part each.
const ::testing::TestResult& testResult() {
  return *::testing::UnitTest::GetInstance()->current_test_info()->result();
}

// The failures of the running test from its part `first` on, for the
// detail: each message cut to 200 bytes.
std::string failuresFrom(int first) {
  std::string out;
  for (int i = first; i < testResult().total_part_count(); ++i) {
    const ::testing::TestPartResult& part = testResult().GetTestPartResult(i);
    if (part.failed()) out += (out.empty() ? "; failed: " : " / ") + std::string(part.summary()).substr(0, 200);
  }
  return out;
}

// One case: an install folder of the chaos build, one start of the shell,
// and the row that its end fills in. A case that fails before its end still
// gets its row: the shell is then ended from here and its leftovers counted.
// The row passes when no check failed while the case was on; the detail
// ends with the failures.
class Trial {
 public:
  explicit Trial(std::string name)
      : name_(std::move(name)), in_(fromU8(SORVEK_CHAOS_EXE)), partsBefore_(testResult().total_part_count()) {}
  ~Trial() {
    if (!finished_) finish({}, std::nullopt, "the case failed before its end: the shell was ended from the test");
    Row& row = rows()[row_];
    const std::string failed = failuresFrom(partsBefore_);
    row.pass = failed.empty();
    row.detail += failed;
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - made_).count();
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
  // when `dropped` says why (crash.log unusable by design): `expected` are
  // then the notes due, and none may be there.
  void finish(const std::vector<std::string>& expected, std::optional<DWORD> expectedStatus, std::string detail,
              const std::string& dropped = "") {
    finished_ = true;
    Row row;
    row.name = name_;
    row.detail = dropped.empty() ? std::move(detail) : dropped + "; " + detail;
    std::optional<DWORD> status;
    if (run_) {
      status = run_->exitStatus(expectedStatus ? std::chrono::milliseconds(kEndLimit) : 1ms);
      if (!status) {
        TerminateProcess(run_->process(), 99);
        WaitForSingleObject(run_->process(), 10000);
      }
    }
    if (expectedStatus) row.hang = !status;
    if (status) row.status = std::to_string(*status);

    eventually([&] { return runningFrom(in_.root()).empty(); }, kLeaveLimit);
    const std::vector<DWORD> left = runningFrom(in_.root());
    row.left = left.size();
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
    row.due = expected.size();
    row.byRule = !dropped.empty();
    if (expectedStatus && !row.byRule) row.lost = lost;
    if (!extra.empty()) row.detail += "; unexpected notes: " + std::to_string(extra.size());
    row_ = rows().size();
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
  std::chrono::steady_clock::time_point started_, made_ = std::chrono::steady_clock::now();
  bool finished_ = false;
  int partsBefore_;
  size_t row_ = 0;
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
      {"silent server (never READY)", "hang\n", {startTimeoutNote(3s), serverExitNote(1, false)}, 1, false,
       ", each killed at the start timeout"},
      {"crash loop (exit 1 after READY)", "http 200\nout READY\nsleep 300\nexit 1\n", {serverExitNote(1, true)},
       1, false, ", each ending 0.3 s after READY"},
      {"exit 2 loop (before READY)", "exit 2\n", {serverExitNote(2, false)}, 2, true, " (a new one each time)"},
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
             runsAndPorts(ports) + c.how + "; the fatal box after " + secs(boxAt) + ", closed with OK");
  }
}

// --- The health check ---------------------------------------------------------

// The first run's /api/ping misbehaves; the next run is healthy.
TEST(Chaos, PingMisbehaves) {
  const struct {
    const char* mode;
    const char* name;
    const char* how;
  } cases[] = {
      {"hang", "/api/ping hanging", ""},
      {"trickle", "/api/ping trickling (a byte at a time)", "200 and its headers a byte every 0.05 s: "},
      {"redirect", "/api/ping redirecting without end", "each to /api/ping?again: "},
      {"204", "/api/ping answering 204", ""},
      {"404", "/api/ping answering 404", ""},
      {"500", "/api/ping answering 500", ""},
      {"503", "/api/ping answering 503", ""},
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
    const auto backAt = t.elapsed();
    t.closeWindow();
    t.finish(owed, 0,
             c.how + ("PING_DEAD " + secs(deadAt - readyAt)) + " after the page; " + runsAndPorts(ports) + ", " +
                 back + " " + secs(backAt - readyAt) + " after the page; closed");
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
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  ASSERT_TRUE(GetProcessMemoryInfo(run.process(), &memory, sizeof memory));
  // Still answering the page afterwards.
  run.pagePosts(R"({"id":1,"method":"sorvekNoSuchThing","params":[]})");
  ASSERT_TRUE(run.await("execute", resolveScript(1, "null")));
  t.closeWindow();
  t.finish({}, 0,
           "drained " + secs(took) + " after the page; shell peak memory " +
               std::to_string(memory.PeakWorkingSetSize >> 20) + " MiB; the page answered afterwards; closed");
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
    t.finish({}, 0, std::string(c.found) + ", the page after " + secs(at) + "; closed");
  }
}

TEST(Chaos, StderrFlood) {
  Trial t("stderr flood, then an exit");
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
  char flood[64];
  std::snprintf(flood, sizeof flood, "%.1f MiB, then exit 5: ", 2000000.0 / (1 << 20));
  t.finish(owed, 0,
           flood + ("crash.log " + std::to_string(log.size() >> 10)) + " KiB (at most 512 KiB + its longest line, " +
               std::to_string(longest) +
               " bytes), the flood's last line then the exit note in it; the server back; closed");
}

// --- The port -------------------------------------------------------------------

TEST(Chaos, PortTakenBetweenRuns) {
  Trial t("port taken between runs");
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
           "run 2 found port " + first + " taken and exited 2; run 3 on port " + ports[2] +
               ", the page followed; closed");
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
  t.finish({}, 0, "closed " + secs(at) + " after the start, the loading page showing and the server running");
}

TEST(Chaos, ClosedDuringRestartPause) {
  Trial t("window closed during a restart pause");
  t.in().script("portlog P\nhttp 200\nout READY\nexit 1\n");
  t.start();
  const std::vector<std::string> owed = {serverExitNote(1, true)};
  ASSERT_TRUE(t.awaitNotes(owed));
  t.closeWindow();
  const auto at = t.elapsed();
  t.finish(owed, 0, "closed " + secs(at) + " after the start, right after the exit note; no new run");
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

TEST(Chaos, ShellAskedToEnd) {
  Trial t("shell ended soft (asked to end)");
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
  t.finish({}, 0,
           "taskkill without /F (under Wine it posts WM_CLOSE to the window) while the server and its grandchild "
           "ran; the orderly stop follows");
}

TEST(Chaos, ShellTerminated) {
  Trial t("shell ended hard (killed)");
  t.in().script("child G\n" + kHealthy);
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  ASSERT_TRUE(eventually([&] { return !readText(t.file("G")).empty(); }));
  ASSERT_TRUE(TerminateProcess(run.process(), 9));
  t.finish({}, 9, "TerminateProcess while the server and its grandchild ran; the shell's job took both with it");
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
  Trial t("a grandchild that tries to leave");
  t.in().script("detached G\n" + kHealthy);
  ShellRun& run = t.start();
  ASSERT_TRUE(run.awaitPage());
  ASSERT_TRUE(eventually([&] { return !readText(t.file("G")).empty(); }));
  const std::string result = readText(t.file("G"));
  EXPECT_EQ(result, "-5\n") << "the breakaway was not refused with access denied";
  t.closeWindow();
  t.finish({}, 0,
           "CREATE_BREAKAWAY_FROM_JOB: its start refused (error " + result.substr(1, result.size() - 2) +
               ", access denied); closed");
}

// --- crash.log unusable ---------------------------------------------------------------

TEST(Chaos, CrashLogAsLinkOrFifo) {
  notHere("crash.log is a symbolic link",
          "not under Wine: CreateSymbolicLinkW answers success and makes nothing, and a Unix link shows as its "
          "target, not as a reparse point (the rule is proven on Linux)");
  notHere("crash.log is a FIFO",
          "no such thing on Windows: named pipes live only under `\\\\.\\pipe\\`, never in a folder");
}

TEST(Chaos, CrashLogIsAFolder) {
  Trial t("crash.log is a folder");
  fs::create_directories(t.crashLog());
  t.in().script("err a line for crash.log\nexit 3\n");
  ShellRun& run = t.start();
  EXPECT_EQ(closeFatalBox(run), repeatedExitMessage(3, u8(t.in().data())));
  EXPECT_TRUE(fs::is_directory(t.crashLog()));
  EXPECT_TRUE(fs::is_empty(t.crashLog()));
  t.finish(times({serverExitNote(3, false)}, 4), 0,
           "4 runs, the fatal box closed with OK; the folder left as it was, empty",
           "a folder is never written: no note, no error line");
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
    notHere(name,
            "not under this Wine: it keeps the attribute as the file's Unix write permission, which does not stop "
            "root, so a writer gets in (the shell's rule: not opened, notes dropped)");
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
  t.finish(times({serverExitNote(3, false)}, 4), 0, "4 runs, the fatal box closed with OK; the file unchanged",
           "a read-only file cannot be opened for writing: no note, no error line");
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
  t.finish(times({serverExitNote(3, false)}, 4), 0, "4 runs, the fatal box closed with OK; the file unchanged",
           "the system refuses the open (sharing violation): no note, no error line");
}
