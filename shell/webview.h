// The web-view window host as the shell uses it. One implementation per
// platform (WebView2 on Windows, WebKitGTK on Linux); tests record calls.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace sorvek {

enum class SizeHint { None, Fixed, Min, Max };

struct WindowOptions {
  void* parent = nullptr;
  bool debug = false;      // context menus and developer tools
  std::string dataPath;    // the web view's profile, storage and cache
  bool autoFocus = true;   // focus moves into the web view when the window activates
  std::string title;
  unsigned width = 0, height = 0;  // outer size in device pixels
  unsigned icon = 1;               // icon resource of the executable
  bool centre = true;
};

class WebView {
 public:
  virtual ~WebView() = default;

  // Queues fn for the window thread and returns at once; any thread. Queued
  // functions run on the window thread in the order they were queued.
  virtual void dispatch(std::function<void()> fn) = 0;

  // Everything below runs on the window thread only.
  virtual void navigate(const std::string& url) = 0;
  // Evaluates a script in the page; the result is not awaited.
  virtual void evaluate(const std::string& script) = 0;
  // Ends the message loop.
  virtual void terminate() = 0;

  virtual void* windowHandle() { return nullptr; }
  virtual void setSize(unsigned /*width*/, unsigned /*height*/, SizeHint /*hint*/) {}
  virtual void setHtml(const std::string& /*html*/) {}
  // Makes window[name] a function in every document loaded afterwards; the
  // page's calls run fn on the window thread.
  virtual void bind(const std::string& /*name*/, std::function<std::string()> /*fn*/) {}
  // Runs the message loop until the window closes or terminate() is called.
  virtual void run() {}
  // Asks the window to close; after the loop has ended it has no visible effect.
  virtual void destroy() {}
  // Brings the window to the front, restoring it when minimised.
  virtual void present() {}
};

}  // namespace sorvek
