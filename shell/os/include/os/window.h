// The web-view window: one top-level window with the platform's web engine
// filling it (WebView2 on Windows, WebKitGTK on Linux).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sorvek::os {

// Which of the web engine's processes ended unexpectedly under the page.
enum class PageProcess {
  Content,  // the page's own (renderer) process; the window can load the page again
  Browser,  // the engine's main process (WebView2); the web view is gone with it
};

// A top-level window of its own, centred on the primary display; the focus
// moves into the web view whenever the window is activated.
struct WindowOptions {
  bool debug = false;      // context menus and developer tools
  bool dark = false;       // a dark title bar and frame (Windows: the desktop's
                           // dark mode; Linux: the theme's dark variant)
  std::string dataPath;    // the web view's profile, storage and cache
  std::string title;
  std::string className;   // the window class (WM_CLASS on Linux)
  unsigned width = 0, height = 0;  // outer size in device pixels
  unsigned icon = 1;               // icon resource of the executable (Windows)
  std::vector<std::string_view> iconImages;  // PNG images of the icon (Linux)
  std::string loaderFolder;  // where the web engine's loader lives (Windows)
  // The secret the window presents to the server: before navigate() loads an
  // address, the web view's cookie store holds secretCookie(address, secret)
  // (base/page_secret.h), set as a host-only, HttpOnly, SameSite=Strict
  // session cookie; the load waits for the store. Empty: no cookie.
  std::string secret;
  // The store refused the cookie, or the engine has no store to offer; the
  // load goes ahead without it. Window thread; what: the engine's words,
  // never the secret. Unset: nothing is told.
  std::function<void(const std::string& what)> cookieRefused;

  // The page's web process runs without the web engine's sandbox, because
  // the sandbox cannot start here (Linux: a tool is missing or the system
  // lets bubblewrap make no namespaces; WebKitGTK would end the program at
  // the first page instead); window thread, while the window is made. why:
  // in the maker's words. Unset: nothing is told. (WebView2 always
  // sandboxes its renderers and never calls it.)
  std::function<void(const std::string& why)> unsandboxed;

  // The window shows only the loading page and documents of the origin of
  // the last address given to navigate(). An http or https address it will
  // not show (another site's page, a new window) goes here; window thread.
  // Unset: such addresses are dropped.
  std::function<void(const std::string& url)> openExternal;
  // A process of the engine ended unexpectedly; window thread. True: the
  // window loads its page again (Content) or makes its web view anew in the
  // same window (Browser). False: the page is left as it is (Content), or
  // run() ends with a failure (Browser). Unset: always false.
  std::function<bool(PageProcess)> pageProcessEnded;
};

// Thrown by a bound function (see WebView::bind) whose call cannot be
// answered with a value: the page's promise rejects with text, a text for
// the page's user.
struct PageCallRejection {
  std::string text;
};

class WebView {
 public:
  virtual ~WebView() = default;

  // Queues fn for the window thread and returns at once; any thread. Queued
  // functions run on the window thread in the order they were queued.
  virtual void dispatch(std::function<void()> fn) = 0;

  // Everything below runs on the window thread only.
  // Loads the application's page; its origin becomes the one whose
  // top-level documents the window shows and lets call bound functions.
  // With a secret, the load starts once the store holds its cookie (or has
  // refused it); of several navigations waiting for the store, only the last
  // loads, and the trusted origin is always the last one asked for.
  virtual void navigate(const std::string& url) = 0;
  // Whether a server run is ready at the page's origin (navigate() says it
  // is). While none is, another process may hold the port: the page's calls
  // to bound functions are dropped, as from another origin, and a page whose
  // process ended is not loaded again from the port (the loading page shows
  // until the next navigation).
  virtual void setServing(bool serving) = 0;
  // Evaluates a script in the page; the result is not awaited.
  virtual void evaluate(const std::string& script) = 0;
  // True when the window shows the application's page, loaded: the last
  // main-frame load ended with a document of the navigated origin. False on
  // the loading page, while a new document loads, and after a failed load
  // (the window then shows the loading page again, never the engine's error
  // page).
  virtual bool pageLoaded() = 0;
  // Ends the message loop.
  virtual void terminate() = 0;

  virtual void* windowHandle() = 0;
  // The user cannot make the window smaller than this (outer size).
  virtual void setMinimumSize(unsigned width, unsigned height) = 0;
  virtual void setHtml(const std::string& html) = 0;
  // Makes window[name] a function in every document loaded afterwards; the
  // page's calls run fn on the window thread, from the window's queue. Only
  // top-level documents of the page's origin reach it, one call at a time: a
  // call made while another is still running resolves with "" at once. The
  // promise resolves with what fn returns, and rejects with the text of a
  // PageCallRejection fn throws (anything else fn throws resolves it with "").
  virtual void bind(const std::string& name, std::function<std::string()> fn) = 0;
  // Runs the message loop until the window closes or terminate() is called.
  // A failure when the web view was lost for good while the loop ran.
  virtual Status run() = 0;
  // Asks the window to close; after the loop has ended it has no visible effect.
  virtual void destroy() = 0;
  // Brings the window to the front, restoring it when minimised.
  virtual void present() = 0;
};

struct WebViewError {
  enum Kind {
    EngineMissing,  // the web engine is not there (or refused at once)
    SetupFailed,    // it is there and could not be set up
    WindowFailed,   // the window itself could not be made
  } kind;
  std::string what;
};

// Synchronous: shows the window, then sets up the web engine in it.
Result<std::unique_ptr<WebView>, WebViewError> createWebView(const WindowOptions& options);

}  // namespace sorvek::os
