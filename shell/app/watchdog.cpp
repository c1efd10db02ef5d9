#include "app/watchdog.h"

#include "base/texts.h"

namespace sorvek {

Watchdog::Watchdog(Supervisor& supervisor, WatchdogServices svc, Timings timings, Log& log)
    : supervisor_(supervisor), svc_(std::move(svc)), timings_(timings), log_(log) {}

void Watchdog::pingLoop() {
  const HealthCheck check = svc_.makeHealthCheck(timings_.pingTimeout);
  const Clock::time_point start = svc_.now();
  const Clock::duration period = timings_.pingPeriod;
  Clock::time_point tick = start + period;
  for (;;) {
    svc_.sleepUntil(tick);

    const Supervisor::Watch now = supervisor_.watch();
    if (now.quitting) return;

    if (now.ready && now.cmd) {
      // Judged against the state after the request: a run replaced or ended
      // meanwhile does not count.
      const std::optional<int64_t> fails = supervisor_.countHealth(now.cmd, check(now.port));
      if (fails && *fails >= timings_.pingFailLimit) {
        log_.note(pingDeadNote(timings_.pingFailLimit));
        now.cmd->kill();
      }
    }

    // The next tick on the grid. Ticks that passed during a slow check are
    // not made up: one check follows at once, then the grid goes on.
    tick += period;
    const Clock::time_point at = svc_.now();
    if (tick <= at) tick = start + ((at - start) / period) * period;
  }
}

}  // namespace sorvek
