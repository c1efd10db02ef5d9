#include "os/page_endpoint.h"

#include <optional>

#include "base/page_codec.h"
#include "base/texts.h"
#include "base/web_address.h"

namespace sorvek::os {

PageEndpoint::PageEndpoint(Host host) : host_(std::move(host)) {}

void PageEndpoint::bind(const std::string& name, Fn fn) {
  std::lock_guard<std::mutex> lock(mu_);
  fns_[name] = std::move(fn);
}

void PageEndpoint::trust(const std::string& url) {
  std::string origin = webOrigin(url).value_or("");
  if (origin != trusted_) loaded_ = false;  // what is shown belongs to the origin before
  trusted_ = std::move(origin);
  serving_ = true;
}

void PageEndpoint::setServing(bool serving) { serving_ = serving; }
bool PageEndpoint::serving() const { return serving_; }

bool PageEndpoint::trusts(std::string_view url) const { return sameOrigin(url, trusted_); }

PageEndpoint::Goes PageEndpoint::destination(std::string_view url, bool newWindow, bool userGesture) {
  if (!newWindow && trusts(url)) return Goes::Load;
  if (!userGesture || !isWebAddress(url)) return Goes::Drop;
  const auto now = host_.now ? host_.now() : std::chrono::steady_clock::now();
  while (!browserTimes_.empty() && now - browserTimes_.front() >= kBrowserWindow) browserTimes_.pop_front();
  if (browserTimes_.size() >= kBrowserLimit) return Goes::Drop;
  browserTimes_.push_back(now);
  return Goes::Browser;
}

bool PageEndpoint::mayDownload(std::string_view url) const {
  // A blob's address is "blob:" and the origin that made it.
  if (url.substr(0, 5) == "blob:") url.remove_prefix(5);
  return serving_ && trusts(url);
}

void PageEndpoint::newDocument() {
  ++document_;
  loaded_ = false;
}

void PageEndpoint::processEnded(PageProcess which, const std::function<bool(PageProcess)>& verdict,
                                std::function<void(bool again)> then) {
  newDocument();
  host_.dispatch([which, verdict, then = std::move(then)] { then(verdict && verdict(which)); });
}

bool PageEndpoint::loadEnded(std::string_view url, LoadEnd how) {
  const bool ours = trusts(url);
  switch (how) {
    case LoadEnd::Loaded:
      loaded_ = ours;
      return false;
    case LoadEnd::Failed:
      if (!ours) return false;
      loaded_ = false;
      return true;
    case LoadEnd::Superseded:
      return false;
  }
  return false;
}

bool PageEndpoint::pageLoaded() const { return loaded_; }

bool PageEndpoint::askedFor() {
  if (!host_.userInput) return true;
  const uint64_t input = host_.userInput();
  if (input == 0 || input == usedInput_) return false;
  usedInput_ = input;
  return true;
}

PageEndpoint::Fn PageEndpoint::lookup(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = fns_.find(name);
  return it == fns_.end() ? Fn() : it->second;
}

void PageEndpoint::received(std::string text, std::string_view source, std::function<void()> echo) noexcept {
  try {
    if (text.size() > kLongestText || !serving_ || !trusts(source)) return;
    const std::optional<BridgeCall> call = decodeCall(text);
    if (!call) {
      echo();
      return;
    }
    std::string answer;
    if (Fn fn = lookup(call->method); !fn) {
      answer = resolveScript(call->id, "null");
    } else if (call->paramCount != 0) {  // every bound function takes no arguments
      answer = rejectScript(call->id, kArgumentsMismatch);
    } else if (calling_ || !askedFor()) {
      // One call at a time (one folder chooser on screen), and one for each
      // time the user did something in the window: the others settle at
      // once, as a cancel would.
      answer = resolveScript(call->id, jsonString(""));
    } else {
      // Run after the host's event has returned: a folder dialog's own loop
      // must not run inside the web engine's callback.
      calling_ = true;
      host_.dispatch([this, fn = std::move(fn), id = call->id, document = document_, echo = std::move(echo)] {
        runCall(fn, id, document, echo);
      });
      return;
    }
    echo();
    if (calling_)
      host_.evaluate(answer);  // the queue waits for the running call; this one is due now
    else
      answerLater(document_, std::move(answer));
  } catch (...) {
    // Out of memory, typically: the text is dropped, the shell goes on.
  }
}

void PageEndpoint::runCall(const Fn& fn, int64_t id, uint64_t document, const std::function<void()>& echo) {
  std::string result;
  std::optional<std::string> rejection;
  try {
    result = fn();
  } catch (PageCallRejection& r) {
    rejection.emplace().swap(r.text);  // nothing here can throw
  } catch (...) {
    // A call that failed settles like a cancel rather than never.
  }
  calling_ = false;
  // What the user did while the call ran (in its dialog, say) asked for
  // nothing more.
  if (host_.userInput) usedInput_ = host_.userInput();
  if (document != document_) return;  // the asking document is gone
  try {
    // The echo goes out as soon as the call has returned; the answer waits
    // for the window thread's next turn through the queue.
    echo();
    answerLater(document, rejection ? rejectScript(id, *rejection) : resolveScript(id, jsonString(result)));
  } catch (...) {
  }
}

void PageEndpoint::answerLater(uint64_t document, std::string script) {
  host_.dispatch([this, document, script = std::move(script)] {
    if (document == document_) host_.evaluate(script);
  });
}

}  // namespace sorvek::os
