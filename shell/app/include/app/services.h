// What the supervisor and the watchdog call out to. The product passes the
// real services; tests pass their own to run the timelines step by step.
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
#include "app/timings.h"
#include "base/result.h"
#include "os/window.h"

namespace sorvek {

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

// One health check, the "ping" of the watchdog's pingLoop (GET /api/ping on
// 127.0.0.1:port with the start's secret in its header; pingFails counts the
// failed ones in a row): true only for a final status 200.
using HealthCheck = std::function<bool(int64_t port)>;

struct WatchdogServices {
  std::function<Clock::time_point()> now;
  std::function<void(Clock::time_point)> sleepUntil;
  // Makes the watchdog's one HTTP client, with its overall limit per request.
  std::function<HealthCheck(Clock::duration limit)> makeHealthCheck;
};

// The real services: launches through ctx, the warning box on the desktop.
SupervisorServices realSupervisorServices(const LaunchContext& ctx);
// secret: the start's secret, presented on every health check.
WatchdogServices realWatchdogServices(std::string secret);

}  // namespace sorvek
