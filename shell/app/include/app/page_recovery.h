// What the shell does when a process of the web engine behind the page ends
// unexpectedly (a renderer crash, the system ending it for memory): a note
// in crash.log each time, and the page loaded again unless `limit` reloads
// already lie within `window`, so that a page that kills its process at once
// cannot keep the shell reloading. The engine's main process may be lost
// once in the program's life (the web view is made anew); the second time
// the program ends.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "app/log.h"
#include "app/timings.h"
#include "os/window.h"

namespace sorvek {

class PageRecovery {
 public:
  PageRecovery(Log& log, size_t limit, Clock::duration window, std::function<Clock::time_point()> now);

  // Window thread. True: load the page again (for the browser: a new web
  // view). Notes the loss either way.
  bool processEnded(os::PageProcess which);

 private:
  Log& log_;
  const size_t limit_;
  const Clock::duration window_;
  const std::function<Clock::time_point()> now_;
  std::vector<Clock::time_point> reloads_;  // within the last window
  bool webViewRemade_ = false;
};

}  // namespace sorvek
