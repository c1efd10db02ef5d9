// The supervision and the watchdog with real server processes (the fixture
// server), real pipes, real timers and real HTTP on loopback; timings are
// scaled down. The window is a recording host; message boxes are recorded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crashlog.h"
#include "fakes.h"
#include "supervisor.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;

namespace {

class LiveRig {
 public:
  explicit LiveRig(std::vector<std::string> scripts)
      : scripts_(std::move(scripts)), shell(install.root(), os::hostFlavor), web(mon) {
    shell.dataDir = data.str();
    shell.w = &web;
    shell.svc = realServices(shell);
    shell.timings.startTimeout = 1500ms;
    shell.timings.restartPause = 100ms;
    shell.timings.pingPeriod = 200ms;
    shell.timings.pingTimeout = 400ms;
    auto realLaunch = shell.svc.launch;
    shell.svc.launch = [this, realLaunch](int64_t port) {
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
    shell.svc.alert = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mon.m);
      alerts.push_back(text);
      mon.notify();
    };
    shell.svc.exitProcess = [](int) { ADD_FAILURE() << "the process would have ended"; };
    shell.makeJob();
  }
  ~LiveRig() {
    shell.stopServer();
    if (supervisor.joinable()) supervisor.join();
    if (watchdog.joinable()) watchdog.join();
  }

  void start(bool withWatchdog = false) {
    supervisor = std::thread([this] { shell.startServer(); });
    if (withWatchdog) watchdog = std::thread([this] { shell.pingLoop(); });
  }
  std::vector<std::string> webCalls(size_t n, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mon.m);
    EXPECT_TRUE(mon.waitFor(lock, [&] { return web.calls.size() >= n; }, timeout))
        << ::testing::PrintToString(web.calls) << "\n" << log();
    return web.calls;
  }
  std::vector<int64_t> launchedPorts() {
    std::lock_guard<std::mutex> lock(mon.m);
    return ports;
  }
  std::string log() { return readText(data.path() / "crash.log"); }
  bool logHas(const std::string& text, size_t times = 1) {
    return eventually([&] { return countOf(log(), text) >= times; }, 20s);
  }
  std::string url(int64_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  std::vector<std::string> scripts_;
  FixtureInstall install{"安装 目录"};
  TempDir data{"sorvek-live"};
  Monitor mon;
  Shell shell;
  RecordingWebView web;
  std::function<void(size_t)> beforeLaunch;
  std::thread supervisor, watchdog;
  std::vector<int64_t> ports;
  std::vector<std::string> alerts;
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
  std::string log = rig.log();
  EXPECT_EQ(countOf(log, "[窗口] START_TIMEOUT 25 秒没启动起来\n"), 1u);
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

TEST(LiveSupervision, HealthyServerWhateverTheProxySettings) {
  // A proxy that would refuse every request: the checks must not use it.
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    setEnv(var, "http://127.0.0.1:9");
  LiveRig rig({"http 200\nout READY\nhang\n"});
  rig.start(true);
  rig.webCalls(1);
  // Five periods of checks pass without a failure being counted.
  bool quiet = !eventually([&] {
    std::lock_guard<std::mutex> lock(rig.shell.mu);
    return rig.shell.pingFails > 0;
  }, 1000ms);
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetEnv(var);
  EXPECT_TRUE(quiet);
  EXPECT_EQ(countOf(rig.log(), "PING_DEAD"), 0u);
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
    rig.shell.stopServer();
    rig.supervisor.join();
    EXPECT_TRUE(eventually([&] { return !processAlive(std::stol(readText(pid1))); }));
  }
  fs::path pid2 = flags.path() / "two.pid";
  {
    // Stop during the pause before a restart: nothing more is launched.
    LiveRig rig({"child " + u8(pid2) + "\nexit 1\n"});
    rig.shell.timings.restartPause = 1500ms;
    rig.start();
    EXPECT_TRUE(rig.logHas("SERVER_EXIT 退出码 1，没启动起来\n"));
    rig.shell.stopServer();
    rig.supervisor.join();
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
