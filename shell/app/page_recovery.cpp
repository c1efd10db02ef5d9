/*
 * Decides whether a web view process that ended may be brought back, and logs each decision.
 */
#include "app/page_recovery.h"

#include <algorithm>

#include "base/texts.h"

namespace sorvek {

PageRecovery::PageRecovery(Log& log, size_t limit, Clock::duration window, std::function<Clock::time_point()> now)
    : log_(log), limit_(limit), window_(window), now_(std::move(now)) {}

bool PageRecovery::processEnded(os::PageProcess which) {
  const bool browser = which == os::PageProcess::Browser;
  const Clock::time_point now = now_();
  std::erase_if(reloads_, [&](Clock::time_point t) { return now - t >= window_; });
  // With a limit of 3 and a window of 60 s, ends at 0, 10 and 20 s are granted, one at 30 s is
  // refused, and one at 60 s is granted because the first has expired. A refusal takes no slot.
  bool again = reloads_.size() < limit_ && !(browser && webViewRemade_);
  if (again) {
    reloads_.push_back(now);
    if (browser) webViewRemade_ = true;
  }
  log_.note(pageCrashNote(browser, again, limit_, window_));
  return again;
}

}  // namespace sorvek
