#include "os/page_endpoint.h"

#include <optional>

#include "base/page_codec.h"
#include "base/texts.h"

namespace sorvek::os {

PageEndpoint::PageEndpoint(Host host) : host_(std::move(host)) {}

void PageEndpoint::bind(const std::string& name, Fn fn) {
  std::lock_guard<std::mutex> lock(mu_);
  fns_[name] = std::move(fn);
}

void PageEndpoint::received(const std::string& text, const std::function<void()>& echo) {
  std::optional<std::string> answer;
  if (std::optional<BridgeCall> call = decodeCall(text)) {
    Fn fn;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = fns_.find(call->method); it != fns_.end()) fn = it->second;
    }
    if (!fn)
      answer = resolveScript(call->id, "null");
    else if (call->paramCount != 0)  // every bound function takes no arguments
      answer = rejectScript(call->id, kArgumentsMismatch);
    else
      // The call runs here, on the window thread; a folder dialog may run
      // its own loop inside it.
      answer = resolveScript(call->id, jsonString(fn()));
  }
  // The echo goes out as soon as the call has returned; the answer waits for
  // the window thread's next turn through the queue.
  echo();
  if (answer) host_.dispatch([evaluate = host_.evaluate, script = std::move(*answer)] { evaluate(script); });
}

}  // namespace sorvek::os
