// The health watchdog: for the whole life of the program, asks the current
// ready run every period whether it is healthy, and kills it when it has
// failed pingFailLimit checks in a row. The supervisor then sees the run's
// end like any other.
#pragma once
#include "app/log.h"
#include "app/services.h"
#include "app/supervisor.h"

namespace sorvek {

class Watchdog {
 public:
  Watchdog(Supervisor& supervisor, WatchdogServices svc, Timings timings, Log& log);

  // The watchdog's work, until a tick finds the shell quitting.
  void pingLoop();

 private:
  Supervisor& supervisor_;
  const WatchdogServices svc_;
  const Timings timings_;
  Log& log_;
};

}  // namespace sorvek
