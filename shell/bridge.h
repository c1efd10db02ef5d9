// The page's side of bound functions and the shell's codec for their calls,
// shared by both web-view hosts.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sorvek {

// Registered for every document: lets the page post a text to the shell.
inline constexpr std::string_view kInvokeShim =
    "window.external={invoke:s=>window.chrome.webview.postMessage(s)}";

inline constexpr std::string_view kArgumentsMismatch = "function arguments mismatch";

// The script that defines window[name] in a document: each call returns a
// Promise, numbered per document from 1, and posts {id, method, params}.
std::string bindingStub(std::string_view name);

// "window._rpc[ID].resolve(JSON); window._rpc[ID] = undefined"
std::string resolveScript(int64_t id, std::string_view json);
// The same with reject and the error text as a JSON string.
std::string rejectScript(int64_t id, std::string_view error);

// A JSON string literal for text; invalid UTF-8 becomes U+FFFD.
std::string jsonString(std::string_view text);

struct BridgeCall {
  int64_t id = 0;
  std::string method;
  size_t paramCount = 0;
};
// Decodes a posted text; none when it is not {id: integer, method: string,
// params: array}.
std::optional<BridgeCall> decodeCall(std::string_view text);

// The bound functions of one window. bind() before the page calls; handle()
// on the window thread for each posted text.
class Bridge {
 public:
  // A function of no arguments that returns text.
  using Fn = std::function<std::string()>;
  void bind(const std::string& name, Fn fn);
  // Runs the call a posted text asks for and gives the answer's script, or
  // none when the text does not decode (no answer then).
  std::optional<std::string> handle(std::string_view text);

 private:
  std::mutex m_;  // held only to look a name up, never while a function runs
  std::map<std::string, Fn> fns_;
};

}  // namespace sorvek
