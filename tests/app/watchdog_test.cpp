// The watchdog, tick by tick: the test grants each tick and scripts each
// health check's answer.
#include <gtest/gtest.h>

#include "app/watchdog.h"
#include "fakes.h"

using namespace sorvek;
using namespace sorvek::test;
using std::chrono::seconds;

namespace {

// The watchdog beside a supervisor whose runs, clock and timers the test
// drives (fakes.h); the watchdog's own ticks and check answers are granted
// and scripted here.
class WatchRig {
 public:
  WatchRig() : dog(rig.supervisor, services(), Timings{}, rig.log) {}
  ~WatchRig() {
    rig.supervisor.stopServer();
    {
      std::lock_guard<std::mutex> lock(mon.m);
      granted = 1000;
      mon.notify();
    }
    if (loop.joinable()) loop.join();
    // Runs that survived their kills end now, so the supervisor can.
    std::lock_guard<std::mutex> lock(rig.mon.m);
    for (auto& run : rig.runs) run->exit(1);
  }

  void start() {
    loop = std::thread([this] { dog.pingLoop(); });
    std::unique_lock<std::mutex> lock(mon.m);
    mon.waitFor(lock, [&] { return sleeps.size() == 1; });
  }
  // Lets one tick happen and waits until the loop sleeps again.
  void tick() {
    std::unique_lock<std::mutex> lock(mon.m);
    size_t before = sleeps.size();
    ++granted;
    mon.notify();
    EXPECT_TRUE(mon.waitFor(lock, [&] { return sleeps.size() > before; }));
  }
  // The supervisor's first run on port 5001, ready once it said so.
  std::shared_ptr<FakeRun> firstRun(bool ready) {
    rig.start();
    auto run = rig.run(0);
    if (ready) {
      run->write("READY\n");
      rig.webCalls(1);
    }
    return run;
  }
  void answer(std::vector<bool> a) {
    std::lock_guard<std::mutex> lock(mon.m);
    answers = std::move(a);
  }
  int64_t pingFails() { return rig.supervisor.state().pingFails; }
  std::string log() { return rig.logText(); }

  Rig rig;
  Monitor mon;
  Watchdog dog;
  std::thread loop;
  // Under mon.m.
  Clock::time_point clock{};
  std::vector<Clock::time_point> sleeps;
  int granted = 0;
  int clients = 0;
  Clock::duration limit{};
  std::vector<bool> answers;
  std::vector<int64_t> checkedPorts;
  std::function<void()> duringCheck;

 private:
  WatchdogServices services() {
    WatchdogServices s;
    s.now = [this] {
      std::lock_guard<std::mutex> lock(mon.m);
      return clock;
    };
    s.sleepUntil = [this](Clock::time_point t) {
      std::unique_lock<std::mutex> lock(mon.m);
      sleeps.push_back(t);
      mon.notify();
      mon.waitFor(lock, [&] { return granted > 0; }, seconds(30));
      --granted;
      if (clock < t) clock = t;
    };
    s.makeHealthCheck = [this](Clock::duration limit) -> HealthCheck {
      std::lock_guard<std::mutex> lock(mon.m);
      ++clients;
      this->limit = limit;
      return [this](int64_t port) {
        std::function<void()> during;
        bool ok;
        {
          std::lock_guard<std::mutex> lock(mon.m);
          checkedPorts.push_back(port);
          ok = answers.empty() ? true : answers.front();
          if (!answers.empty()) answers.erase(answers.begin());
          during = duringCheck;
        }
        if (during) during();
        return ok;
      };
    };
    return s;
  }
};

}  // namespace

TEST(Watchdog, HealthyServerLeavesNoTrace) {
  WatchRig r;
  auto run = r.firstRun(true);
  r.start();
  for (int i = 0; i < 5; ++i) r.tick();
  EXPECT_EQ(r.checkedPorts, std::vector<int64_t>(5, 5001));
  EXPECT_EQ(r.pingFails(), 0);
  EXPECT_EQ(run->kills(), 0);
  EXPECT_EQ(r.log(), "");
  EXPECT_EQ(r.clients, 1);  // one client for the watchdog's life
  EXPECT_EQ(r.limit, seconds(5));
}

TEST(Watchdog, ThirdFailureInARowKillsAndEveryFurtherOneAgain) {
  WatchRig r;
  auto run = r.firstRun(true);
  run->surviveKills();
  r.answer({false, false, true, false, false, false, false});
  r.start();
  for (int i = 0; i < 4; ++i) r.tick();
  EXPECT_EQ(r.pingFails(), 1);  // two failures, a success, one failure
  EXPECT_EQ(run->kills(), 0);
  r.tick();
  r.tick();
  EXPECT_EQ(run->kills(), 1);  // the third failure in a row
  EXPECT_EQ(countOf(r.log(), "[窗口] PING_DEAD 连着 3 次没回应，重启本地服务\n"), 1u);
  r.tick();  // still current and ready: note and kill again
  EXPECT_EQ(run->kills(), 2);
  EXPECT_EQ(countOf(r.log(), "PING_DEAD"), 2u);
  EXPECT_EQ(r.pingFails(), 4);
}

TEST(Watchdog, NoCheckBeforeReadinessOrWithoutARun) {
  WatchRig r;
  r.start();
  r.tick();  // no run at all
  auto run0 = r.firstRun(true);
  r.answer({false, false});
  r.tick();
  r.tick();
  ASSERT_EQ(r.pingFails(), 2);
  run0->exit(7);  // the next run is launched and has not said READY yet
  r.rig.run(1);
  r.tick();
  EXPECT_EQ(r.checkedPorts.size(), 2u);
  EXPECT_EQ(r.pingFails(), 2);
}

TEST(Watchdog, ResultOfAReplacedRunIsDropped) {
  WatchRig r;
  auto old = r.firstRun(true);
  r.answer({false, false, false});
  r.start();
  r.tick();
  r.tick();
  ASSERT_EQ(r.pingFails(), 2);
  r.duringCheck = [&] {  // a restart replaces the run while the request is out
    old->exit(5);
    r.rig.run(1);
  };
  r.tick();
  EXPECT_EQ(old->kills(), 0);
  EXPECT_EQ(r.pingFails(), 2);
  EXPECT_EQ(countOf(r.log(), "PING_DEAD"), 0u);
}

TEST(Watchdog, TicksKeepToTheGridWithoutMakeUps) {
  WatchRig r;
  r.firstRun(true);
  r.start();
  r.tick();  // the check at 10 s
  {
    std::lock_guard<std::mutex> lock(r.mon.m);
    r.duringCheck = [&] {  // the next check takes 25 s
      std::lock_guard<std::mutex> lock(r.mon.m);
      r.clock += seconds(25);
      r.duringCheck = nullptr;
    };
  }
  r.tick();  // the check at 20 s, ending at 45 s
  r.tick();  // the ticks missed meanwhile give one check at once
  r.tick();
  auto at = [](int s) { return Clock::time_point(seconds(s)); };
  ASSERT_EQ(r.sleeps.size(), 5u);
  EXPECT_EQ(r.sleeps[0], at(10));
  EXPECT_EQ(r.sleeps[1], at(20));
  EXPECT_LE(r.sleeps[2], at(45));  // already past: no wait
  EXPECT_GT(r.sleeps[2], at(20));
  EXPECT_EQ(r.sleeps[3], at(50));  // back on the grid
  EXPECT_EQ(r.sleeps[4], at(60));
  EXPECT_EQ(r.checkedPorts.size(), 4u);
}

TEST(Watchdog, EndsAtTheFirstTickAfterQuitting) {
  WatchRig r;
  r.firstRun(true);
  r.start();
  r.rig.supervisor.stopServer();
  {
    std::lock_guard<std::mutex> lock(r.mon.m);
    ++r.granted;
    r.mon.notify();
  }
  r.loop.join();
  EXPECT_TRUE(r.checkedPorts.empty());
}
