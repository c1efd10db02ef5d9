// The window thread's queue of work handed over by other threads, shared by
// both web-view hosts: functions run on the window thread in the order they
// were queued. The host supplies the wake-up of its own message loop.
#pragma once
#include <deque>
#include <functional>
#include <mutex>

namespace sorvek::os {

class DispatchQueue {
 public:
  // Any thread. True when the queue was empty, that is when the window
  // thread may not know yet that work waits.
  bool push(std::function<void()> fn);
  bool empty();
  // Window thread: runs every function queued so far, in order. The lock is
  // not held while they run, so they may queue more (for a later drain). A
  // drain entered from inside a queued function (a dialog's own loop) runs
  // nothing and gives false: the work waits for that function to return,
  // and for the host's next drain after the outer one. A function that
  // throws is dropped; the rest still run.
  bool drain();

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;  // window thread only
};

}  // namespace sorvek::os
