#include <thread>

#include "crashlog.h"
#include "launch.h"
#include "shell.h"

namespace sorvek {

void Shell::pingLoop() {
  const HealthCheck check = svc.makeHealthCheck(timings.pingTimeout);
  const Clock::time_point start = svc.now();
  const Clock::duration period = timings.pingPeriod;
  Clock::time_point tick = start + period;
  for (;;) {
    svc.sleepUntil(tick);

    std::shared_ptr<ServerRun> run;
    int64_t runPort;
    bool isReady, isQuitting;
    {
      std::lock_guard<std::mutex> lock(mu);
      run = cmd;
      runPort = port;
      isReady = ready;
      isQuitting = quitting;
    }
    if (isQuitting) return;

    if (isReady && run) {
      const bool ok = check(runPort);
      int64_t fails = 0;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (cmd == run && ready) fails = ok ? (pingFails = 0) : ++pingFails;
      }
      if (fails >= 3) {
        note(kNotePingDead);
        run->kill();
      }
    }

    // The next tick on the grid. Ticks that passed during a slow check are
    // not made up: one check follows at once, then the grid goes on.
    tick += period;
    const Clock::time_point now = svc.now();
    if (tick <= now) tick = start + ((now - start) / period) * period;
  }
}

}  // namespace sorvek
