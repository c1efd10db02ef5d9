// The shell's end of the page's bound functions, shared by both web-view
// hosts. The host hands over each text the page posted, with the address of
// the document that sent it; the endpoint keeps to the page what is the
// page's:
// - only top-level documents of the trusted origin (the application's page)
//   are heard, only while a run serves it, and only texts of at most
//   kLongestText bytes; anything else is dropped unread, without an echo;
// - a bound function runs from the window thread's queue, never inside the
//   host's message event, one call at a time and once for each input of the
//   user's (when the host tells them): any other call resolves with "" at
//   once;
// - each text is echoed back to the page, before its answer;
// - answers and echoes owed to a document that has been replaced are dropped.
// It also keeps what the window shows: the application's page, loaded, or
// not (the loading page, a load under way, a load that failed). A failed
// load of the trusted origin is never left as the engine's error page: the
// host shows the loading page again until the next navigation. And it
// decides where an address goes (the window, the browser, nowhere) and
// which downloads may go on.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "os/window.h"

namespace sorvek::os {

class PageEndpoint {
 public:
  // A function of no arguments that returns text, or throws a
  // PageCallRejection (os/window.h) to reject the call with its text.
  using Fn = std::function<std::string()>;

  // The longest text read, in bytes: a call is a few dozen, and each byte
  // read costs many more in the decoded form.
  static constexpr size_t kLongestText = size_t(1) << 20;

  struct Host {
    // Queues work for the window thread (the host's dispatch).
    std::function<void(std::function<void()>)> dispatch;
    // Runs a script in the page; window thread only.
    std::function<void(const std::string& script)> evaluate;
    // The clock of the browser's rate limit; unset: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // The user's latest input to the window (a key or a mouse button
    // pressed in it, lately) as a number that grows with each one; 0: none.
    // A bound function runs once for each: a page cannot keep a dialog up
    // by calling again whenever a call settles. Unset: every call runs.
    std::function<uint64_t()> userInput;
  };

  // At most this many addresses go to the desktop's browser within
  // kBrowserWindow: a page cannot flood the desktop with browser windows.
  static constexpr size_t kBrowserLimit = 3;
  static constexpr std::chrono::seconds kBrowserWindow{60};

  explicit PageEndpoint(Host host);

  // Before the page calls; any thread.
  void bind(const std::string& name, Fn fn);

  // Window thread, from here on. The origin of url becomes the trusted one
  // (the address the application loads into the window), served.
  void trust(const std::string& url);
  // Whether a server run is ready at the trusted origin. While none is,
  // whatever holds the port may answer there: texts from the origin are
  // dropped as from a foreign one, and the host loads nothing from it
  // anew on its own (a page whose process ended gets the loading page).
  void setServing(bool serving);
  bool serving() const;
  // True when url is an address of the trusted origin.
  bool trusts(std::string_view url) const;

  // Where an address the page asks the window to show goes. A top-level
  // document loads only at the trusted origin, and no second window is ever
  // made. Another http or https address goes to the desktop's browser only
  // when the user asked for it (a click, a key; a script's request alone is
  // dropped, as a popup blocker drops it), and at most kBrowserLimit times
  // within kBrowserWindow. Anything else is dropped.
  enum class Goes { Load, Browser, Drop };
  Goes destination(std::string_view url, bool newWindow, bool userGesture);
  // Whether a download of url may go on (to where the user says): only one
  // that fetches from the trusted origin, a blob of it included, while a run
  // serves it. Another site's, a data: address: never.
  bool mayDownload(std::string_view url) const;

  // A new top-level document has replaced the one before (or the one shown
  // has died with its process); it is not loaded until its load has ended.
  void newDocument();

  // A process of the web engine ended under the page, unasked: nothing owed
  // to the document it held is delivered. From the queue, once the engine's
  // event has returned, verdict (the window's pageProcessEnded; unset counts
  // as false) decides, and then gets the answer: true to load the page again
  // (Content) or make the web view anew (Browser).
  void processEnded(PageProcess which, const std::function<bool(PageProcess)>& verdict,
                    std::function<void(bool again)> then);

  // How a main-frame load ended, as the host's engine tells it.
  enum class LoadEnd {
    Loaded,      // a document came and is shown
    Failed,      // no document came: the engine would show its error page
    Superseded,  // cancelled by a later load, or refused by the window
  };
  // A main-frame load of url ended. True when the host is to show the
  // loading page instead: the load failed at the trusted origin. A load
  // that ends without a document leaves the one before in place.
  bool loadEnded(std::string_view url, LoadEnd how);
  // The window shows the application's page, loaded: the last main-frame
  // load ended with a document of the trusted origin.
  bool pageLoaded() const;

  // A text the page posted; source is the address (or the origin) of the
  // top-level document that sent it. echo posts the text back to the page
  // unchanged; it may be kept and called later, on the window thread. A text
  // that does not decode gets the echo but no answer. Throws nothing.
  void received(std::string text, std::string_view source, std::function<void()> echo) noexcept;

 private:
  Fn lookup(const std::string& name);
  // True, once, for each input of the user's (see Host::userInput).
  bool askedFor();
  void runCall(const Fn& fn, int64_t id, uint64_t document, const std::function<void()>& echo);
  void answerLater(uint64_t document, std::string script);

  Host host_;
  std::mutex mu_;  // held only to look a name up, never while a function runs
  std::map<std::string, Fn> fns_;
  // Window thread only.
  std::string trusted_;     // "scheme://host:port", or empty: nothing is trusted
  uint64_t document_ = 0;   // counts the top-level documents
  bool loaded_ = false;     // see pageLoaded()
  bool serving_ = false;    // see setServing()
  std::deque<std::chrono::steady_clock::time_point> browserTimes_;  // within kBrowserWindow
  bool calling_ = false;    // a bound function's call is queued or running
  uint64_t usedInput_ = 0;  // the user's input the last call ran for
};

}  // namespace sorvek::os
