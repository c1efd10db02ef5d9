// The shell's end of the page's bound functions, shared by both web-view
// hosts: the host hands over each text the page posted; the endpoint decodes
// it, runs the bound function, echoes the text back to the page, and hands
// the answer's script to the window thread's queue, so that the echo always
// comes first.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace sorvek::os {

class PageEndpoint {
 public:
  // A function of no arguments that returns text.
  using Fn = std::function<std::string()>;

  struct Host {
    // Queues work for the window thread (the host's dispatch).
    std::function<void(std::function<void()>)> dispatch;
    // Runs a script in the page; window thread only.
    std::function<void(const std::string& script)> evaluate;
  };

  explicit PageEndpoint(Host host);

  // Before the page calls; any thread.
  void bind(const std::string& name, Fn fn);
  // A text the page posted; window thread. echo posts it back to the page
  // unchanged. A text that does not decode gets the echo but no answer.
  void received(const std::string& text, const std::function<void()>& echo);

 private:
  Host host_;
  std::mutex mu_;  // held only to look a name up, never while a function runs
  std::map<std::string, Fn> fns_;
};

}  // namespace sorvek::os
