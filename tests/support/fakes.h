// Stand-ins for the supervision's services, driven step by step by a test:
// runs whose output and end the test decides, a clock the test sets, start
// timers the test fires, and a window host that records what it is asked.
#pragma once
#include <atomic>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "app/server_run.h"
#include "app/services.h"
#include "app/supervisor.h"
#include "app/timer.h"
#include "os/window.h"
#include "testkit.h"

namespace sorvek::test {

// Waits on a condition of the rig's state; fails the test after a timeout.
class Monitor {
 public:
  std::mutex m;
  std::condition_variable cv;
  void notify() { cv.notify_all(); }
  bool waitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return cv.wait_for(lock, timeout, pred);
  }
};

class FakeRun : public ServerRun {
 public:
  explicit FakeRun(int64_t port) : port(port) {}
  const int64_t port;

  // Test side.
  void write(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_);
    out_.push_back(bytes);
    cv_.notify_all();
  }
  void exit(int64_t status) {
    std::lock_guard<std::mutex> lock(m_);
    if (!ended_) {
      ended_ = true;
      status_ = status;
    }
    cv_.notify_all();
  }
  int kills() {
    std::lock_guard<std::mutex> lock(m_);
    return kills_;
  }
  bool released() {
    std::lock_guard<std::mutex> lock(m_);
    return released_;
  }

  // A process that survives the kill: the kill is counted, nothing ends.
  void surviveKills() {
    std::lock_guard<std::mutex> lock(m_);
    survivesKill_ = true;
  }

  // Who the run says listens on its port (its own processes unless told).
  void holder(os::PortHolder h) {
    std::lock_guard<std::mutex> lock(m_);
    holder_ = h;
  }

  // ServerRun.
  Result<os::PortHolder> portHolder(int64_t) override {
    std::lock_guard<std::mutex> lock(m_);
    return holder_;
  }
  void kill() override {
    std::lock_guard<std::mutex> lock(m_);
    ++kills_;
    if (!ended_ && !survivesKill_) {
      ended_ = true;
      status_ = 1;
    }
    cv_.notify_all();
  }
  int64_t wait() override {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return ended_; });
    outputClosed_ = true;
    cv_.notify_all();
    return status_;
  }
  Result<size_t> readOutput(char* buf, size_t n) override {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return !out_.empty() || outputClosed_; });
    if (out_.empty()) return size_t(0);
    std::string& front = out_.front();
    size_t k = std::min(n, front.size());
    std::copy(front.begin(), front.begin() + long(k), buf);
    front.erase(0, k);
    if (front.empty()) out_.pop_front();
    return k;
  }
  void release() override {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
  }

 private:
  os::PortHolder holder_ = os::PortHolder::Tree;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> out_;
  bool ended_ = false, outputClosed_ = false, released_ = false, survivesKill_ = false;
  int64_t status_ = 0;
  int kills_ = 0;
};

class FakeTimer : public StartTimer {
 public:
  explicit FakeTimer(std::function<void()> action) : action_(std::move(action)) {}
  void stop() override {
    std::lock_guard<std::mutex> lock(m_);
    stopped_ = true;
  }
  bool stopped() {
    std::lock_guard<std::mutex> lock(m_);
    return stopped_;
  }
  // Fires now, as the real timer would if not stopped.
  void fire() {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stopped_ || fired_) return;
      fired_ = true;
    }
    action_();
  }
  // Runs the action even though the timer was stopped: a late timer.
  void fireLate() { action_(); }

 private:
  std::mutex m_;
  std::function<void()> action_;
  bool stopped_ = false, fired_ = false;
};

// Records what the supervision asks of the window; the rest of the window
// is never used by it and does nothing.
class RecordingWebView : public os::WebView {
 public:
  explicit RecordingWebView(Monitor& mon) : mon_(mon) {}
  std::vector<std::string> calls;  // under mon_.m
  void dispatch(std::function<void()> fn) override { fn(); }
  void navigate(const std::string& url) override {
    navigated = true;
    serving = true;
    record("navigate " + url);
  }
  void evaluate(const std::string& script) override { record("evaluate " + script); }
  // Not among the calls: tests of it read the flag.
  void setServing(bool on) override { serving = on; }
  std::atomic<bool> serving{false};
  // A navigation loads the page unless a test says that loads fail.
  bool pageLoaded() override { return navigated && loads; }
  std::atomic<bool> loads{true};
  std::atomic<bool> navigated{false};
  void terminate() override { record("terminate"); }
  void* windowHandle() override { return nullptr; }
  void setMinimumSize(unsigned, unsigned) override {}
  void setHtml(const std::string&) override {}
  void bind(const std::string&, std::function<std::string()>) override {}
  Status run() override { return {}; }
  void destroy() override {}
  void present() override {}

 private:
  void record(std::string s) {
    std::lock_guard<std::mutex> lock(mon_.m);
    calls.push_back(std::move(s));
    mon_.notify();
  }
  Monitor& mon_;
};

// A supervisor with every service replaced; crash.log is real, in a temp
// folder. Timings as given (the product's by default); no window when
// withWindow is false.
class Rig {
 public:
  explicit Rig(Timings timings = {}, bool withWindow = true)
      : timings(timings), log(Flavor::Linux, tmp.str()), web(mon),
        supervisor(services(), timings, log, withWindow ? &web : nullptr, nullptr, tmp.str()) {}
  ~Rig() { join(); }

  void start() { thread = std::thread([this] { supervisor.startServer(); }); }
  void join() {
    if (thread.joinable()) thread.join();
  }

  // The k-th run (0-based), once it has been launched and its timer armed.
  std::shared_ptr<FakeRun> run(size_t k) {
    std::unique_lock<std::mutex> lock(mon.m);
    EXPECT_TRUE(mon.waitFor(lock, [&] { return runs.size() > k && timers.size() > k; }))
        << "run " << k << " was never launched";
    return runs.size() > k ? runs[k] : std::make_shared<FakeRun>(-1);
  }
  std::shared_ptr<FakeTimer> timer(size_t k) {
    run(k);
    std::lock_guard<std::mutex> lock(mon.m);
    return timers[k];
  }
  void setClock(double seconds) {
    std::lock_guard<std::mutex> lock(mon.m);
    clock = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(seconds)));
  }
  // Waits until the window has been asked for n calls; returns them.
  std::vector<std::string> webCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mon.m);
    EXPECT_TRUE(mon.waitFor(lock, [&] { return web.calls.size() >= n; }))
        << "window calls: " << ::testing::PrintToString(web.calls);
    return web.calls;
  }
  std::vector<std::string> alertsSeen(size_t n) {
    std::unique_lock<std::mutex> lock(mon.m);
    EXPECT_TRUE(mon.waitFor(lock, [&] { return alerts.size() >= n; }));
    return alerts;
  }
  void waitForLaunchCalls(int n) {
    std::unique_lock<std::mutex> lock(mon.m);
    EXPECT_TRUE(mon.waitFor(lock, [&] { return launchCalls >= n; }));
  }
  void waitForPauses(size_t n) {
    std::unique_lock<std::mutex> lock(mon.m);
    EXPECT_TRUE(mon.waitFor(lock, [&] { return pauses.size() >= n; }));
  }
  std::string logText() { return readText(tmp.path() / "crash.log"); }

  TempDir tmp{"sorvek-rig"};
  Monitor mon;
  const Timings timings;
  Log log;
  RecordingWebView web;
  Supervisor supervisor;
  std::thread thread;

  // Under mon.m.
  std::vector<std::shared_ptr<FakeRun>> runs;
  std::vector<std::shared_ptr<FakeTimer>> timers;
  std::vector<Clock::duration> timerDelays;
  std::vector<Clock::duration> pauses;
  std::vector<std::string> alerts;
  int launches = 0;     // launches that went through
  int launchCalls = 0;  // launches begun
  int64_t nextPort = 5001;
  int exitStatus = -100;
  std::string launchError;
  bool launchErrorMayPass = false;
  std::string threadError;  // a reader thread that cannot be started
  std::string timerError;   // a start timer that cannot be started
  bool blockLaunch = false, blockPause = false;
  Clock::time_point clock{};

 private:
  SupervisorServices services() {
    SupervisorServices s;
    s.launch = [this](int64_t port) -> Result<std::shared_ptr<ServerRun>> {
      std::unique_lock<std::mutex> lock(mon.m);
      ++launchCalls;
      mon.notify();
      if (blockLaunch) mon.waitFor(lock, [&] { return !blockLaunch; }, std::chrono::seconds(30));
      ++launches;
      if (!launchError.empty()) {
        mon.notify();
        Error e = failure(launchError);
        e.mayPass = launchErrorMayPass;
        return e;
      }
      auto run = std::make_shared<FakeRun>(port);
      runs.push_back(run);
      mon.notify();
      return std::shared_ptr<ServerRun>(run);
    };
    s.freePort = [this] {
      std::lock_guard<std::mutex> lock(mon.m);
      return nextPort++;
    };
    s.alert = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mon.m);
      alerts.push_back(text);
      mon.notify();
    };
    s.exitProcess = [this](int status) {
      std::lock_guard<std::mutex> lock(mon.m);
      exitStatus = status;
      mon.notify();
    };
    s.now = [this] {
      std::lock_guard<std::mutex> lock(mon.m);
      return clock;
    };
    s.sleep = [this](Clock::duration d) {
      std::unique_lock<std::mutex> lock(mon.m);
      pauses.push_back(d);
      mon.notify();
      if (blockPause) mon.waitFor(lock, [&] { return !blockPause; }, std::chrono::seconds(30));
    };
    s.startTimer = [this](Clock::duration after,
                          std::function<void()> action) -> Result<std::shared_ptr<StartTimer>> {
      auto t = std::make_shared<FakeTimer>(std::move(action));
      std::lock_guard<std::mutex> lock(mon.m);
      if (!timerError.empty()) {
        timers.push_back(t);  // as seen by run(k), though it never runs
        mon.notify();
        return failure(timerError);
      }
      timers.push_back(t);
      timerDelays.push_back(after);
      mon.notify();
      return std::shared_ptr<StartTimer>(t);
    };
    s.startThread = [this](std::function<void()> body) -> Result<std::thread> {
      {
        std::lock_guard<std::mutex> lock(mon.m);
        if (!threadError.empty()) return failure(threadError);
      }
      return std::thread(std::move(body));
    };
    return s;
  }
};

// How many times text occurs in s.
inline size_t countOf(const std::string& s, const std::string& text) {
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
  return n;
}

}  // namespace sorvek::test
