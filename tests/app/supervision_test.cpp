// The supervision and the watchdog with real server processes (the fixture
// server), real pipes, real timers and real HTTP on loopback; timings are
// scaled down. The window is a recording host; message boxes are recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>

#include "app/launch.h"
#include "os/net.h"
#include "app/watchdog.h"
#include "base/log_rules.h"
#include "base/page_secret.h"
#include "base/texts.h"
#include "fakes.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;

namespace {

// The product's supervision and watchdog with the real services, around a
// fixture install folder whose server script the test sets per run.
Timings scaledDown() {
  Timings t;
  t.startTimeout = 1500ms;
  t.restartPause = 100ms;
  t.pingPeriod = 200ms;
  t.pingTimeout = 400ms;
  return t;
}

// The start's secret: the runs get it, the health checks present it.
const std::string kSecret = secretText(std::string(kSecretBytes, '\x5a'));

class LiveRig {
 public:
  explicit LiveRig(std::vector<std::string> scripts, Timings timings = scaledDown())
      : timings(timings),
        scripts_(std::move(scripts)),
        log(os::hostFlavor, data.str()),
        web(mon),
        supervisor(services(), timings, log, &web, &job, data.str()),
        dog(supervisor, realWatchdogServices(kSecret), timings, log) {}
  ~LiveRig() {
    supervisor.stopServer();
    if (supervisorThread.joinable()) supervisorThread.join();
    if (watchdogThread.joinable()) watchdogThread.join();
  }

  void start(bool withWatchdog = false) {
    supervisorThread = std::thread([this] { supervisor.startServer(); });
    if (withWatchdog) watchdogThread = std::thread([this] { dog.pingLoop(); });
  }
  std::vector<std::string> webCalls(size_t n, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mon.m);
    EXPECT_TRUE(mon.waitFor(lock, [&] { return web.calls.size() >= n; }, timeout))
        << ::testing::PrintToString(web.calls) << "\n" << logText();
    return web.calls;
  }
  std::vector<int64_t> launchedPorts() {
    std::lock_guard<std::mutex> lock(mon.m);
    return ports;
  }
  std::string logText() { return readText(data.path() / "crash.log"); }
  bool logHas(const std::string& text, size_t times = 1) {
    return eventually([&] { return countOf(logText(), text) >= times; }, 20s);
  }
  std::string url(int64_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  const Timings timings;
  std::vector<std::string> scripts_;
  FixtureInstall install{"安装 目录"};
  TempDir data{"sorvek-live"};
  Monitor mon;
  os::Job job;
  Log log;
  RecordingWebView web;
  Supervisor supervisor;
  Watchdog dog;
  std::function<void(size_t)> beforeLaunch;
  std::thread supervisorThread, watchdogThread;
  std::vector<int64_t> ports;
  std::vector<std::string> alerts;

 private:
  SupervisorServices services() {
    EXPECT_TRUE(job.create());
    SupervisorServices s =
        realSupervisorServices({os::hostFlavor, install.root(), data.str(), &job, &log, kSecret});
    auto realLaunch = s.launch;
    s.launch = [this, realLaunch](int64_t port) {
      size_t k;
      {
        std::lock_guard<std::mutex> lock(mon.m);
        k = ports.size();
        ports.push_back(port);
      }
      if (beforeLaunch) beforeLaunch(k);
      install.script(scripts_[std::min(k, scripts_.size() - 1)]);
      return realLaunch(port);
    };
    s.alert = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mon.m);
      alerts.push_back(text);
      mon.notify();
    };
    s.exitProcess = [](int) { ADD_FAILURE() << "the process would have ended"; };
    return s;
  }
};

}  // namespace

TEST(LiveSupervision, ReadinessWordAndSilentServer) {
  // Lower case is no readiness: the start timer kills the run, which comes
  // back on the same port; READY among other words counts, repeats do not.
  LiveRig rig({"out ready, but lower case\nhang\n",
               "out booting\nout the server is READY now\nout READY\nhang\n"});
  rig.start();
  auto calls = rig.webCalls(1);
  auto ports = rig.launchedPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(calls, std::vector<std::string>{"navigate " + rig.url(ports[0])});
  std::string log = rig.logText();
  EXPECT_EQ(countOf(log, "[窗口] " + startTimeoutNote(rig.timings.startTimeout) + "\n"), 1u);
  EXPECT_EQ(countOf(log, "[窗口] SERVER_EXIT 退出码 1，没启动起来\n"), 1u);
  EXPECT_LT(log.find("START_TIMEOUT"), log.find("SERVER_EXIT"));
}

TEST(LiveSupervision, CrashAfterReadyComesBackOnTheSamePort) {
  TempDir flags{"sorvek-flags"};
  fs::path go = flags.path() / "go";
  LiveRig rig({"out READY\nwaitfile " + u8(go) + "\nexit 3\n", "out READY\nhang\n"});
  rig.start();
  rig.webCalls(1);
  writeText(go, "");
  auto calls = rig.webCalls(2);
  auto ports = rig.launchedPorts();
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(calls[1], "evaluate " + std::string(kServerBackHook));
  EXPECT_TRUE(rig.logHas("SERVER_EXIT 退出码 3，运行中退出\n"));
}

TEST(LiveSupervision, ExitTwoBeforeReadyTakesANewPort) {
  LiveRig rig({"exit 2\n", "out READY\nhang\n"});
  rig.start();
  auto calls = rig.webCalls(1);
  auto ports = rig.launchedPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_EQ(calls, std::vector<std::string>{"navigate " + rig.url(ports[1])});
  EXPECT_TRUE(rig.logHas("SERVER_EXIT 退出码 2，没启动起来\n"));
}

TEST(LiveSupervision, WatchdogKillsAServerThatAnswersWrongly) {
  for (const char* mode : {"204", "404", "500", "503", "hang", "redirect"}) {
    SCOPED_TRACE(mode);
    LiveRig rig({std::string("http ") + mode + "\nout READY\nhang\n", "out READY\nhang\n"});
    rig.start(true);
    EXPECT_TRUE(rig.logHas("[窗口] PING_DEAD 连着 3 次没回应，重启本地服务\n"));
    EXPECT_TRUE(rig.logHas("[窗口] SERVER_EXIT 退出码 1，运行中退出\n"));
    auto calls = rig.webCalls(2);  // the relaunch on the same port calls the hook
    EXPECT_EQ(calls[1], "evaluate " + std::string(kServerBackHook));
  }
}

TEST(LiveSupervision, HealthChecksPresentTheSecretToTheServersOriginOnly) {
  // "token" answers 200 only to the secret's header; "hops" does so after two
  // redirects within the origin; "away" redirects to the same server under
  // another name (another origin), which would answer 200.
  struct Case {
    const char* mode;
    bool healthy;
  } cases[] = {{"token", true}, {"hops", true}, {"away", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    LiveRig rig({std::string("http ") + c.mode + "\nout READY\nhang\n", "out READY\nhang\n"});
    rig.start(true);
    rig.webCalls(1);
    if (c.healthy) {
      EXPECT_FALSE(eventually([&] { return rig.supervisor.state().pingFails > 0; }, 1000ms));
      EXPECT_EQ(countOf(rig.logText(), "PING_DEAD"), 0u);
    } else {
      EXPECT_TRUE(rig.logHas("[窗口] PING_DEAD 连着 3 次没回应，重启本地服务\n"));
    }
  }
}

TEST(LiveSupervision, APortTakenByAnotherProcessMovesTheRunToANewPort) {
  // Another process listens on the port of run 1 from before its launch,
  // after each kind of end of run 0; run 1 says READY without listening
  // itself. The window never goes there: run 1 is ended and run 2 serves
  // on a new port.
  TempDir flags{"sorvek-flags"};
  struct Case {
    const char* what;
    std::string first;
  } cases[] = {
      {"exit after READY", "http 200\nout READY\nexit 3\n"},
      {"failed health checks", "http 500\nout READY\nhang\n"},
      {"exit 2 before READY", "exit 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveRig rig({c.first, "out READY\nhang\n", "http token\nout READY\nhang\n"});
    FixtureInstall squatInstall{"squatter"};
    const fs::path listening = flags.path() / (std::string("listening-") + std::to_string(&c - cases));
    squatInstall.script("http 200\npid " + u8(listening) + "\nhang\n");
    std::shared_ptr<ServerRun> squatter;
    rig.beforeLaunch = [&](size_t k) {
      if (k != 1) return;
      EXPECT_FALSE(rig.web.serving) << "a run ended: the page's port may be anyone's";
      Result<std::shared_ptr<ServerRun>> s =
          launch({os::hostFlavor, squatInstall.root(), "", &rig.job, nullptr, ""}, rig.launchedPorts()[1]);
      ASSERT_TRUE(s);
      squatter = *s;
      ASSERT_TRUE(eventually([&] { return !readText(listening).empty(); }));
    };
    if (c.what == cases[0].what) {
      // Whether this system tells who listens: the squatter on a port of
      // its own, asked about its own tree.
      FixtureInstall probeInstall{"probe"};
      const fs::path up = flags.path() / "probe-listening";
      probeInstall.script("http 200\npid " + u8(up) + "\nhang\n");
      auto port = os::pickLoopbackPort();
      ASSERT_TRUE(port);
      Result<std::shared_ptr<ServerRun>> probe =
          launch({os::hostFlavor, probeInstall.root(), "", &rig.job, nullptr, ""}, *port);
      ASSERT_TRUE(probe);
      ASSERT_TRUE(eventually([&] { return !readText(up).empty(); }));
      Result<os::PortHolder> seen = (*probe)->portHolder(*port);
      (*probe)->kill();
      (void)(*probe)->wait();
      (*probe)->release();
      if (!seen) GTEST_SKIP() << "this system does not tell who listens: " << seen.error().text;
      ASSERT_EQ(*seen, os::PortHolder::Tree);
    }
    rig.start(true);
    ASSERT_TRUE(rig.logHas("[窗口] PORT_TAKEN 端口 "));
    std::vector<std::string> calls = rig.webCalls(1);
    ASSERT_TRUE(eventually([&] { return rig.launchedPorts().size() >= 3; }));
    const std::vector<int64_t> ports = rig.launchedPorts();
    EXPECT_NE(ports[2], ports[1]);
    EXPECT_TRUE(rig.logHas(portTakenNote(ports[1])));
    calls = rig.webCalls(std::string(c.first).find("READY") == std::string::npos ? 1 : 2);
    EXPECT_EQ(calls.back(), "navigate " + rig.url(ports[2]));
    for (const std::string& call : calls) {
      EXPECT_EQ(call.find(kServerBackHook), std::string::npos) << call;
      if (ports[1] != ports[0]) {
        EXPECT_EQ(call.find(rig.url(ports[1])), std::string::npos) << call;
      }
    }
    EXPECT_TRUE(rig.web.serving);
    // Run 2 is healthy on its port: the checks there are not counted failed.
    EXPECT_FALSE(eventually([&] { return rig.supervisor.state().pingFails > 0; }, 1000ms));
    if (squatter) {
      squatter->kill();
      (void)squatter->wait();
      squatter->release();
    }
  }
}

TEST(LiveSupervision, HealthyServerWhateverTheProxySettings) {
  // A proxy that would refuse every request: the checks must not use it.
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    setEnv(var, "http://127.0.0.1:9");
  LiveRig rig({"http 200\nout READY\nhang\n"});
  rig.start(true);
  rig.webCalls(1);
  // Five periods of checks pass without a failure being counted.
  bool quiet = !eventually([&] {
    return rig.supervisor.state().pingFails > 0;
  }, 1000ms);
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetEnv(var);
  EXPECT_TRUE(quiet);
  EXPECT_EQ(countOf(rig.logText(), "PING_DEAD"), 0u);
  EXPECT_EQ(rig.launchedPorts().size(), 1u);
}

TEST(LiveSupervision, FloodsAndLongLinesDoNotStallTheReader) {
  LiveRig flood({"flood 2000\nout READY\nhang\n"});
  flood.start();
  EXPECT_EQ(flood.webCalls(1, 30s).size(), 1u);

  LiveRig longLine({"rawout 1048576\nout  and the end of the long line\nout READY\nhang\n"});
  longLine.start();
  EXPECT_EQ(longLine.webCalls(1).size(), 1u);
  EXPECT_EQ(longLine.launchedPorts().size(), 1u);
}

TEST(LiveSupervision, StopLeavesNoProcessBehind) {
  TempDir flags{"sorvek-flags"};
  fs::path pid1 = flags.path() / "one.pid";
  {
    // Stop while the server is still starting (before READY).
    LiveRig rig({"child " + u8(pid1) + "\nhang\n"});
    rig.start();
    ASSERT_TRUE(eventually([&] { return !readText(pid1).empty(); }));
    rig.supervisor.stopServer();
    rig.supervisorThread.join();
    EXPECT_TRUE(eventually([&] { return !processAlive(std::stol(readText(pid1))); }));
  }
  fs::path pid2 = flags.path() / "two.pid";
  {
    // Stop during the pause before a restart: nothing more is launched.
    Timings slowRestart = scaledDown();
    slowRestart.restartPause = 1500ms;
    LiveRig rig({"child " + u8(pid2) + "\nexit 1\n"}, slowRestart);
    rig.start();
    EXPECT_TRUE(rig.logHas("SERVER_EXIT 退出码 1，没启动起来\n"));
    rig.supervisor.stopServer();
    rig.supervisorThread.join();
    EXPECT_EQ(rig.launchedPorts().size(), 1u);
    EXPECT_TRUE(eventually([&] { return !processAlive(std::stol(readText(pid2))); }));
  }
}

TEST(LiveSupervision, LaunchFailingOnARestartEndsWithTheMessage) {
  LiveRig rig({"exit 1\n"});
  rig.beforeLaunch = [&](size_t k) {
    if (k == 1) fs::remove(rig.install.interpreter());
  };
  rig.start();
  auto calls = rig.webCalls(1);
  EXPECT_EQ(calls, std::vector<std::string>{"terminate"});
  std::lock_guard<std::mutex> lock(rig.mon.m);
  ASSERT_EQ(rig.alerts.size(), 1u);
  EXPECT_EQ(rig.alerts[0].rfind(std::string(kLaunchFailed), 0), 0u) << rig.alerts[0];
  EXPECT_GT(rig.alerts[0].size(), kLaunchFailed.size());
}

namespace {

// A grandchild's pid from the fixture's pid file: minus the system's error
// code when it could not be started.
long pidIn(const fs::path& file) {
  std::string text;
  EXPECT_TRUE(eventually([&] { return !(text = readText(file)).empty(); })) << u8(file);
  return text.empty() ? 0 : std::stol(text);
}

}  // namespace

TEST(LiveSupervision, EveryEndOfARunEndsItsWholeTree) {
  // Each way a run ends; the grandchildren (one of them detached: a new
  // session on Linux, a breakaway from the job on Windows) must be gone
  // before the next run is launched.
  struct Case {
    const char* what;
    std::string firstRun;
    bool watchdog;
    std::string note;
  } cases[] = {
      {"start timeout", "hang\n", false, "SERVER_EXIT 退出码 1，没启动起来\n"},
      {"ping dead", "http 500\nout READY\nhang\n", true, "SERVER_EXIT 退出码 1，运行中退出\n"},
      {"own exit", "exit 3\n", false, "SERVER_EXIT 退出码 3，没启动起来\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir flags{"sorvek-flags"};
    const fs::path plain = flags.path() / "plain.pid", detached = flags.path() / "detached.pid";
    LiveRig rig({"child " + u8(plain) + "\ndetached " + u8(detached) + "\n" + c.firstRun, "out READY\nhang\n"});
    long plainPid = 0, detachedPid = 0;
    bool leftAtRelaunch = true;
    std::atomic<bool> relaunched{false};
    rig.beforeLaunch = [&](size_t k) {
      if (k != 1) return;
      plainPid = pidIn(plain);
      detachedPid = pidIn(detached);
      leftAtRelaunch = processAlive(plainPid) || (detachedPid > 0 && processAlive(detachedPid));
      relaunched = true;
    };
    rig.start(c.watchdog);
    ASSERT_TRUE(eventually([&] { return relaunched.load(); }, 20s)) << rig.logText();
    EXPECT_TRUE(rig.logHas(c.note));
    EXPECT_GT(plainPid, 0);
    if (os::hostFlavor == Flavor::Windows)
      EXPECT_EQ(detachedPid, -long(5)) << "a breakaway is refused with ERROR_ACCESS_DENIED";
    else
      EXPECT_GT(detachedPid, 0);
    EXPECT_FALSE(leftAtRelaunch);
  }
}

TEST(LiveSupervision, AGrandchildFloodingTheOutputDoesNotHoldTheRunsEnd) {
  TempDir flags{"sorvek-flags"};
  const fs::path flooder = flags.path() / "flood.pid";
  LiveRig rig({"floodchild " + u8(flooder) + "\nsleep 200\nexit 4\n", "out READY\nhang\n"});
  rig.start();
  EXPECT_TRUE(rig.logHas("[窗口] SERVER_EXIT 退出码 4，没启动起来\n"));
  EXPECT_EQ(rig.webCalls(1).size(), 1u);
  EXPECT_FALSE(processAlive(pidIn(flooder)));
}

TEST(LiveSupervision, ErrorFloodKeepsTheLogWithinItsBoundAndWhole) {
  // 10 MiB of error lines in one run, then its end.
  LiveRig rig({"out READY\nerrbytes 10485760\nexit 5\n", "out READY\nhang\n"});
  rig.start();
  rig.webCalls(2, 60s);
  ASSERT_TRUE(rig.logHas("SERVER_EXIT 退出码 5，运行中退出\n"));
  const std::string log = rig.logText();
  const size_t longestLine = 80;
  EXPECT_LE(log.size(), kLogTrimAbove + longestLine);
  const size_t last = log.rfind("\nthe last error line\n");
  ASSERT_NE(last, std::string::npos);
  // Every line after the cut is a whole error line or a whole note, in the
  // order written: the server's last line, then the note of its end.
  const std::regex errorLine(R"(error line \d+ of a server that keeps failing)");
  const std::regex noteLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[窗口\] [A-Z_]+ .*)");
  std::vector<std::string> lines;
  for (size_t at = log.find('\n') + 1; at < log.size();) {
    const size_t nl = log.find('\n', at);
    lines.push_back(log.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back().substr(28), " SERVER_EXIT 退出码 5，运行中退出");
  EXPECT_EQ(lines[lines.size() - 2], "the last error line");
  for (size_t i = 0; i + 2 < lines.size(); ++i)
    ASSERT_TRUE(std::regex_match(lines[i], errorLine) || std::regex_match(lines[i], noteLine))
        << "line " << i << ": " << lines[i];
}

TEST(LiveSupervision, ALinkNamedCrashLogLeavesItsTargetAlone) {
  TempDir outside{"sorvek-outside"};
  const fs::path target = outside.path() / "someone-elses.log";
  const std::string content(kLogTrimAbove + 1000, 'o');
  writeText(target, content);
  LiveRig rig({"err a line for the log\nexit 3\n", "out READY\nhang\n"});
  std::error_code ec;
  fs::create_symlink(target, rig.data.path() / "crash.log", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  rig.start();
  rig.webCalls(1);  // the run ended, was noted (or not) and came back
  EXPECT_EQ(readText(target), content);
  EXPECT_TRUE(fs::is_symlink(rig.data.path() / "crash.log"));
}
