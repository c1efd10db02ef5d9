// The supervision, step by step: runs, clock and start timers are driven by
// the test, so the worked timelines run exactly and at once.
#include <gtest/gtest.h>

#include "base/texts.h"
#include "fakes.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {
const std::string kHook = "evaluate " + std::string(kServerBackHook);
}

TEST(Supervisor, FreshState) {
  Rig rig;
  Supervisor::State state = rig.supervisor.state();
  EXPECT_EQ(state.port, 0);     // the first launch picks a port
  EXPECT_EQ(state.loaded, -1);  // the first readiness navigates
  EXPECT_FALSE(state.ready);
  EXPECT_FALSE(state.quitting);
  EXPECT_EQ(state.cmd, nullptr);
  EXPECT_EQ(state.pingFails, 0);
  EXPECT_EQ(state.restarts, 0u);
}

TEST(Supervisor, ServerThatNeverComesUpEndsAfterFourRuns) {
  Rig rig;
  rig.start();
  const double kills[] = {25, 50.6, 76.2, 101.8};
  for (size_t k = 0; k < 4; ++k) {
    auto timer = rig.timer(k);
    rig.setClock(kills[k]);
    timer->fire();  // 25 s without READY
  }
  EXPECT_EQ(rig.alertsSeen(1).front(), repeatedExitMessage(1, rig.tmp.str()));
  rig.join();
  EXPECT_EQ(rig.launches, 4);
  EXPECT_EQ(rig.webCalls(1), std::vector<std::string>{"terminate"});
  for (auto& run : rig.runs) {
    EXPECT_EQ(run->port, 5001);  // killed runs keep their port
    EXPECT_TRUE(run->released());
  }
  EXPECT_EQ(rig.timerDelays.front(), std::chrono::seconds(25));
  EXPECT_EQ(rig.pauses, std::vector<Clock::duration>(3, std::chrono::milliseconds(600)));
  std::string log = rig.logText();
  EXPECT_EQ(countOf(log, "[窗口] START_TIMEOUT 25 秒没启动起来\n"), 4u);
  EXPECT_EQ(countOf(log, "[窗口] SERVER_EXIT 退出码 1，没启动起来\n"), 4u);
  EXPECT_LT(log.find("START_TIMEOUT"), log.find("SERVER_EXIT"));
}

TEST(Supervisor, RestartWindowTimelines) {
  struct Case {
    const char* what;
    std::vector<double> exits;  // seconds on the shell's clock
    int failsAt;                // index of the exit that ends the program, or -1
  } cases[] = {
      {"a crash 1 s after each start", {1, 2.6, 4.2, 5.8}, 3},
      {"exits 41 s apart restart for ever", {41, 82, 123, 164, 205, 246, 287}, -1},
      {"exits 39 s apart end at the fourth", {39, 78, 117, 156}, 3},
      {"an exit exactly 120 s old no longer counts", {0, 1, 2, 120}, -1},
      {"one just under 120 s old still counts", {0, 1, 2, 119.999}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.start();
    for (size_t k = 0; k < c.exits.size(); ++k) {
      auto run = rig.run(k);
      rig.setClock(c.exits[k]);
      run->exit(7);
    }
    if (c.failsAt >= 0) {
      EXPECT_EQ(rig.alertsSeen(1).front(), repeatedExitMessage(7, rig.tmp.str()));
      rig.join();
      EXPECT_EQ(rig.launches, c.failsAt + 1);
    } else {
      rig.run(c.exits.size());  // launched once more
      rig.supervisor.stopServer();
      rig.join();
      EXPECT_TRUE(rig.alerts.empty());
    }
    EXPECT_EQ(countOf(rig.logText(), "SERVER_EXIT 退出码 7，没启动起来\n"),
              c.failsAt >= 0 ? size_t(c.failsAt + 1) : c.exits.size());
  }
}

TEST(Supervisor, ReadinessNavigatesOnceThenCallsTheHook) {
  Rig rig;
  rig.start();
  auto run0 = rig.run(0);
  run0->write("booting\nready? not yet\r\n");  // lower case is no readiness
  run0->write("server is READY now\r\nREADY\n");  // the second READY changes nothing
  EXPECT_EQ(rig.webCalls(1), std::vector<std::string>{"navigate http://127.0.0.1:5001/"});
  EXPECT_TRUE(rig.timer(0)->stopped());

  run0->exit(2);  // exit 2 after READY keeps the port
  auto run1 = rig.run(1);
  EXPECT_EQ(run1->port, 5001);
  run1->write("READY");  // a last line without a line feed counts too
  run1->exit(0);
  auto calls = rig.webCalls(2);
  EXPECT_EQ(calls[1], kHook);

  auto run2 = rig.run(2);
  run2->write("x\n");
  run2->exit(2);  // exit 2 before READY: a new port, and a navigation
  auto run3 = rig.run(3);
  EXPECT_EQ(run3->port, 5002);
  run3->write("READY\n");
  EXPECT_EQ(rig.webCalls(3)[2], "navigate http://127.0.0.1:5002/");

  rig.supervisor.stopServer();
  rig.join();
  EXPECT_EQ(run3->kills(), 1);
  std::string log = rig.logText();
  EXPECT_EQ(countOf(log, "SERVER_EXIT 退出码 2，运行中退出\n"), 1u);
  EXPECT_EQ(countOf(log, "SERVER_EXIT 退出码 0，运行中退出\n"), 1u);
  EXPECT_EQ(countOf(log, "SERVER_EXIT 退出码 2，没启动起来\n"), 1u);
  EXPECT_EQ(countOf(log, "SERVER_EXIT"), 3u);  // the stop's kill is not noted
}

TEST(Supervisor, ASamePortRunNavigatesAgainWhenThePageNeverLoaded) {
  // The first run printed READY and died before it served the page: the
  // window shows the loading page again, which has no hook.
  Rig rig;
  rig.web.loads = false;
  rig.start();
  rig.run(0)->write("READY\n");
  rig.webCalls(1);
  rig.run(0)->exit(3);
  rig.run(1)->write("READY\n");
  EXPECT_EQ(rig.webCalls(2)[1], "navigate http://127.0.0.1:5001/");

  // Once the page has loaded, the same port calls the hook again.
  rig.web.loads = true;
  rig.run(1)->exit(3);
  rig.run(2)->write("READY\n");
  EXPECT_EQ(rig.webCalls(3)[2], kHook);
  rig.supervisor.stopServer();
  rig.join();
}

TEST(Supervisor, StaleEventsChangeNothing) {
  Rig rig;
  rig.start();
  auto run0 = rig.run(0);
  auto timer0 = rig.timer(0);
  run0->exit(5);
  auto run1 = rig.run(1);

  timer0->fireLate();                // the old run's timer fires late
  rig.supervisor.serverReady(run0);       // the old run's READY
  EXPECT_FALSE(rig.supervisor.serverExited(run0, 9));  // the old run's exit
  EXPECT_EQ(run1->kills(), 0);
  {
    Supervisor::State state = rig.supervisor.state();
    EXPECT_FALSE(state.ready);
    EXPECT_EQ(state.restarts, 1u);
    EXPECT_EQ(state.cmd, run1);
  }
  EXPECT_TRUE(rig.web.calls.empty());
  EXPECT_EQ(countOf(rig.logText(), "START_TIMEOUT"), 0u);

  run1->write("READY\n");
  rig.webCalls(1);
  rig.timer(1)->fire();  // stopped by READY: no kill
  EXPECT_EQ(run1->kills(), 0);
  rig.supervisor.stopServer();
  rig.join();
}

TEST(Supervisor, StopDuringThePauseLaunchesNothing) {
  Rig rig;
  rig.blockPause = true;
  rig.start();
  rig.run(0)->exit(1);
  rig.waitForPauses(1);
  rig.supervisor.stopServer();
  {
    std::lock_guard<std::mutex> lock(rig.mon.m);
    rig.blockPause = false;
    rig.mon.notify();
  }
  rig.join();
  EXPECT_EQ(rig.launches, 1);
}

TEST(Supervisor, StopDuringALaunchKillsTheNewRun) {
  Rig rig;
  rig.blockLaunch = true;
  rig.start();
  rig.waitForLaunchCalls(1);
  rig.supervisor.stopServer();  // the launch is under way: no run in cmd yet
  {
    std::lock_guard<std::mutex> lock(rig.mon.m);
    rig.blockLaunch = false;
    rig.mon.notify();
  }
  auto run0 = rig.run(0);
  rig.join();
  EXPECT_GE(run0->kills(), 1);
  EXPECT_TRUE(run0->released());
  EXPECT_EQ(countOf(rig.logText(), "SERVER_EXIT"), 0u);
}

TEST(Supervisor, LaunchRefusedBecauseTheStopBeganShowsNothing) {
  // On Windows a launch after the job has closed starts nothing and fails.
  Rig rig;
  rig.blockLaunch = true;
  rig.start();
  rig.waitForLaunchCalls(1);
  rig.supervisor.stopServer();
  {
    std::lock_guard<std::mutex> lock(rig.mon.m);
    rig.launchError = "the job has been closed";
    rig.blockLaunch = false;
    rig.mon.notify();
  }
  rig.join();
  EXPECT_EQ(rig.launches, 1);
  EXPECT_TRUE(rig.alerts.empty());
  EXPECT_EQ(rig.exitStatus, -100);
}

TEST(Supervisor, LaunchFailureOnARestartEndsWithTheMessage) {
  Rig rig;
  rig.start();
  auto run0 = rig.run(0);
  {
    std::lock_guard<std::mutex> lock(rig.mon.m);
    rig.launchError = "the interpreter is gone";
  }
  run0->exit(1);
  EXPECT_EQ(rig.alertsSeen(1).front(), "本地服务启动失败：the interpreter is gone");
  rig.join();
  EXPECT_EQ(rig.webCalls(1), std::vector<std::string>{"terminate"});
  Supervisor::State state = rig.supervisor.state();
  EXPECT_TRUE(state.quitting);
  EXPECT_EQ(state.cmd, run0);  // the ended run stays current
}

TEST(Supervisor, ALaunchThatMayPassIsTriedAgainWithinTheRestartRule) {
  const std::string busy = "CreateNamedPipeW: All pipe instances are busy.";
  {
    // Failing once, then starting: the page comes all the same.
    Rig rig;
    {
      std::lock_guard<std::mutex> lock(rig.mon.m);
      rig.launchError = busy;
      rig.launchErrorMayPass = true;
      rig.blockPause = true;
    }
    rig.start();
    rig.waitForPauses(1);
    {
      std::lock_guard<std::mutex> lock(rig.mon.m);
      rig.launchError.clear();
      rig.blockPause = false;
      rig.mon.notify();
    }
    rig.run(0)->write("READY\n");
    EXPECT_EQ(rig.webCalls(1), std::vector<std::string>{"navigate http://127.0.0.1:5001/"});
    EXPECT_EQ(countOf(rig.logText(), "[窗口] " + launchAgainNote(busy) + "\n"), 1u);
    EXPECT_EQ(rig.pauses, std::vector<Clock::duration>{rig.timings.restartPause});
    EXPECT_TRUE(rig.alerts.empty());
    rig.supervisor.stopServer();
    rig.run(0)->exit(1);
  }
  {
    // A cause that does not pass: the launch is tried restartLimit more
    // times within the window, then the message ends the program.
    Rig rig;
    {
      std::lock_guard<std::mutex> lock(rig.mon.m);
      rig.launchError = busy;
      rig.launchErrorMayPass = true;
    }
    rig.start();
    EXPECT_EQ(rig.alertsSeen(1).front(), "本地服务启动失败：" + busy);
    rig.join();
    EXPECT_EQ(rig.launchCalls, int(rig.timings.restartLimit) + 1);
    EXPECT_EQ(countOf(rig.logText(), "LAUNCH_AGAIN"), rig.timings.restartLimit);
    EXPECT_EQ(rig.webCalls(1), std::vector<std::string>{"terminate"});
  }
}

TEST(Supervisor, AThreadThatCannotStartEndsTheRunLikeAFailedLaunch) {
  for (bool timer : {true, false}) {
    SCOPED_TRACE(timer ? "the start timer" : "the output reader");
    Rig rig;
    const std::string error = "cannot start a thread: Resource temporarily unavailable";
    (timer ? rig.timerError : rig.threadError) = error;
    rig.start();
    auto run0 = rig.run(0);
    EXPECT_EQ(rig.alertsSeen(1).front(), "本地服务启动失败：" + error);
    rig.join();
    EXPECT_GE(run0->kills(), 1);  // nothing of it is left running
    EXPECT_TRUE(run0->released());
    EXPECT_EQ(rig.launches, 1);
    EXPECT_EQ(rig.webCalls(1), std::vector<std::string>{"terminate"});
    EXPECT_EQ(countOf(rig.logText(), "SERVER_EXIT"), 0u);
  }
}

TEST(Supervisor, FailWithoutAWindowEndsTheProcessWithStatusOne) {
  Rig rig({}, /*withWindow=*/false);
  rig.supervisor.fail("x");
  EXPECT_EQ(rig.exitStatus, 1);
  EXPECT_EQ(rig.alerts, std::vector<std::string>{"x"});
}

TEST(Supervisor, LongLinesAreReadToTheEndAndOnlyTheirStartExamined) {
  Timings timings;
  timings.longestLine = 64;
  Rig rig(timings);
  rig.start();
  auto run0 = rig.run(0);
  run0->write(std::string(100, 'x') + "READY beyond the examined part\n");
  run0->exit(1);
  auto run1 = rig.run(1);
  EXPECT_EQ(countOf(rig.logText(), "SERVER_EXIT 退出码 1，没启动起来\n"), 1u);

  run1->write("READY at the start of a long line" + std::string(200000, 'z') + "\n");
  EXPECT_EQ(rig.webCalls(1), std::vector<std::string>{"navigate http://127.0.0.1:5001/"});
  run1->exit(1);
  auto run2 = rig.run(2);
  run2->write(std::string(200000, 'y'));
  run2->write("\nREADY\n");
  EXPECT_EQ(rig.webCalls(2)[1], kHook);
  rig.supervisor.stopServer();
  rig.join();
}
