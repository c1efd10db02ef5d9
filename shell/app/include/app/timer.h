// The start timer of a server run.
#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "base/result.h"

namespace sorvek {

class StartTimer {
 public:
  virtual ~StartTimer() = default;
  // Stops the timer; a timer that has already fired is not affected.
  virtual void stop() = 0;
};

// A one-shot timer whose action runs on a thread of its own. Destroying it
// stops it and waits for an action that is already running. An error when
// the thread cannot be started.
Result<std::shared_ptr<StartTimer>> startThreadTimer(std::chrono::steady_clock::duration after,
                                             std::function<void()> action);

}  // namespace sorvek
