// The shell's clock and every waiting time and limit of its supervision.
// The product runs with the settled values; tests and the chaos build scale
// them down.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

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

}  // namespace sorvek
