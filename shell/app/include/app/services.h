// What the supervisor and the watchdog call out to, and their timings. The
// product passes the real services and the settled timings; tests pass their
// own to run the timelines scaled down or step by step.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/launch.h"
#include "app/server_run.h"
#include "app/timer.h"
#include "base/result.h"
#include "os/window.h"

namespace sorvek {

using Clock = std::chrono::steady_clock;

struct Timings {
  Clock::duration startTimeout = std::chrono::seconds(25);
  Clock::duration restartPause = std::chrono::milliseconds(600);
  Clock::duration restartWindow = std::chrono::seconds(120);
  size_t restartLimit = 3;  // recorded exits within the window that end the program
  Clock::duration pingPeriod = std::chrono::seconds(10);
  Clock::duration pingTimeout = std::chrono::seconds(5);
  int64_t pingFailLimit = 3;  // failed checks in a row that get a ready run killed
  size_t longestLine = 65536;  // bytes of a line examined for the readiness word
  // Reloads of the page after its process ended, within a window.
  size_t pageReloadLimit = 3;
  Clock::duration pageReloadWindow = std::chrono::seconds(120);
};

// The timings the program runs with. The product's are the defaults above
// (timings.cpp); a test build of the same entry links its own, scaled down.
Timings programTimings();

struct SupervisorServices {
  std::function<Result<std::shared_ptr<ServerRun>>(int64_t port)> launch;
  std::function<int64_t()> freePort;
  // The modal warning box; blocks the calling thread until it is closed.
  std::function<void(const std::string&)> alert;
  // Ends the process at once (the fatal stop without a window).
  std::function<void(int status)> exitProcess;
  std::function<Clock::time_point()> now;
  std::function<void(Clock::duration)> sleep;
  // A run's start timer and its output reader; either may fail to start.
  std::function<Result<std::shared_ptr<StartTimer>>(Clock::duration, std::function<void()>)> startTimer;
  std::function<Result<std::thread>(std::function<void()>)> startThread;
};

// One health check toward 127.0.0.1:port; true only for a final status 200.
using HealthCheck = std::function<bool(int64_t port)>;

struct WatchdogServices {
  std::function<Clock::time_point()> now;
  std::function<void(Clock::time_point)> sleepUntil;
  // Makes the watchdog's one HTTP client, with its overall limit per request.
  std::function<HealthCheck(Clock::duration limit)> makeHealthCheck;
};

// The real services: launches through ctx, the warning box on the desktop.
SupervisorServices realSupervisorServices(const LaunchContext& ctx);
WatchdogServices realWatchdogServices();

}  // namespace sorvek
