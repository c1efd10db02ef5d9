// The chaos builds' timings: the program's own, with the waits that decide
// a case cut down, so that every fault plays out within seconds. The limits
// (three restarts within 120 s, three failed checks) stay as they are.
#include "app/timings.h"

namespace sorvek {

Timings programTimings() {
  Timings t;
  t.startTimeout = std::chrono::seconds(3);
  // Long enough for a test to close the window between two runs.
  t.restartPause = std::chrono::seconds(1);
  t.pingPeriod = std::chrono::seconds(1);
  t.pingTimeout = std::chrono::milliseconds(800);
  return t;
}

}  // namespace sorvek
