/*
 * Runs an action once on a thread of its own, unless stopped before the deadline. The flags
 * stopped_ and fired_ change only under m_, and whichever is set first keeps the other from being
 * set.
 */
#include "app/timer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/thread.h"

namespace sorvek {
namespace {

class ThreadTimer : public StartTimer {
 public:
  Status start(std::chrono::steady_clock::duration after, std::function<void()> action) {
    auto deadline = std::chrono::steady_clock::now() + after;
    Result<std::thread> t = startThread([this, deadline, action = std::move(action)] {
      {
        std::unique_lock<std::mutex> lock(m_);
        if (cv_.wait_until(lock, deadline, [this] { return stopped_; })) return;
        fired_ = true;
      }
      // Runs without the lock, so stop() returns at once even while the action is busy.
      action();
    });
    if (!t) return t.error();
    thread_ = std::move(*t);
    return {};
  }
  // Waits for an action already running, so the last reference must not be dropped inside the
  // action: a thread cannot join itself.
  ~ThreadTimer() override {
    stop();
    if (thread_.joinable()) thread_.join();
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(m_);
    if (!fired_) stopped_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace

Result<std::shared_ptr<StartTimer>> startThreadTimer(std::chrono::steady_clock::duration after,
                                                     std::function<void()> action) {
  auto timer = std::make_shared<ThreadTimer>();
  if (Status s = timer->start(after, std::move(action)); !s) return s.error();
  return std::shared_ptr<StartTimer>(std::move(timer));
}

}  // namespace sorvek
