// What the supervision and the watchdog call out to, and their timings.
// The product passes the real services and the settled timings; tests pass
// their own to run the timelines scaled down or step by step.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "timer.h"

namespace sorvek {

struct ServerRun;
struct Shell;

using Clock = std::chrono::steady_clock;

struct Timings {
  Clock::duration startTimeout = std::chrono::seconds(25);
  Clock::duration restartPause = std::chrono::milliseconds(600);
  Clock::duration restartWindow = std::chrono::seconds(120);
  size_t restartLimit = 3;  // recorded exits within the window that end the program
  Clock::duration pingPeriod = std::chrono::seconds(10);
  Clock::duration pingTimeout = std::chrono::seconds(5);
  size_t longestLine = 65536;  // bytes of a line examined for the readiness word
};

struct Started {
  std::shared_ptr<ServerRun> run;  // none when the launch failed
  std::string error;
};

// One health check toward 127.0.0.1:port; true only for a final status 200.
using HealthCheck = std::function<bool(int64_t port)>;

struct Services {
  std::function<Started(int64_t port)> launch;
  std::function<int64_t()> freePort;
  // The modal warning box; blocks the calling thread until it is closed.
  std::function<void(const std::string&)> alert;
  // Ends the process at once (the fatal stop without a window).
  std::function<void(int status)> exitProcess;
  std::function<Clock::time_point()> now;
  std::function<void(Clock::duration)> sleep;
  std::function<void(Clock::time_point)> sleepUntil;
  std::function<std::shared_ptr<StartTimer>(Clock::duration, std::function<void()>)> startTimer;
  // Makes the watchdog's one HTTP client, with its overall limit per request.
  std::function<HealthCheck(Clock::duration limit)> makeHealthCheck;
};

// The real services for the shell.
Services realServices(Shell& shell);

}  // namespace sorvek
