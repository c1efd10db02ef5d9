#include "app/timer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sorvek {
namespace {

class ThreadTimer : public StartTimer {
 public:
  ThreadTimer(std::chrono::steady_clock::duration after, std::function<void()> action) {
    auto deadline = std::chrono::steady_clock::now() + after;
    thread_ = std::thread([this, deadline, action = std::move(action)] {
      {
        std::unique_lock<std::mutex> lock(m_);
        if (cv_.wait_until(lock, deadline, [this] { return stopped_; })) return;
        fired_ = true;
      }
      action();
    });
  }
  ~ThreadTimer() override {
    stop();
    thread_.join();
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

std::shared_ptr<StartTimer> startThreadTimer(std::chrono::steady_clock::duration after,
                                             std::function<void()> action) {
  return std::make_shared<ThreadTimer>(after, std::move(action));
}

}  // namespace sorvek
