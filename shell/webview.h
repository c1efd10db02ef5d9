// The web-view window host as the shell uses it. One implementation per
// platform (WebView2 on Windows, WebKitGTK on Linux); tests record calls.
#pragma once
#include <functional>
#include <string>

namespace sorvek {

class WebView {
 public:
  virtual ~WebView() = default;
  // Queues fn for the window thread and returns at once; any thread. Queued
  // functions run on the window thread in the order they were queued.
  virtual void dispatch(std::function<void()> fn) = 0;
  // The operations below run on the window thread only.
  virtual void navigate(const std::string& url) = 0;
  // Evaluates a script in the page; the result is not awaited.
  virtual void evaluate(const std::string& script) = 0;
  // Ends the message loop.
  virtual void terminate() = 0;
};

}  // namespace sorvek
