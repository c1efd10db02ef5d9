/*
 * push appends under the mutex; drain swaps the whole queue into a local batch and runs it
 * unlocked, so a queued function can push without deadlock.
 */
#include "os/dispatch_queue.h"

namespace sorvek::os {

bool DispatchQueue::push(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool wasEmpty = queue_.empty();
  queue_.push_back(std::move(fn));
  return wasEmpty;
}

bool DispatchQueue::empty() {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.empty();
}

bool DispatchQueue::drain() {
  if (draining_) return false;
  draining_ = true;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch.swap(queue_);
  }
  for (auto& fn : batch) {
    // An escaping exception would leave draining_ set, and later drains would run nothing.
    try {
      fn();
    } catch (...) {
    }
  }
  draining_ = false;
  return true;
}

}  // namespace sorvek::os
