// The page's side of bound functions and the codec for their calls, shared
// by both web-view hosts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvek {

// Registered for every document: lets the page post a text to the shell.
inline constexpr std::string_view kInvokeShim =
    "window.external={invoke:s=>window.chrome.webview.postMessage(s)}";

// The script that defines window[name] in a document: each call returns a
// Promise, numbered per document from 1, and posts {id, method, params}.
std::string bindingStub(std::string_view name);

// "window._rpc[ID].resolve(JSON); window._rpc[ID] = undefined"
std::string resolveScript(int64_t id, std::string_view json);
// The same with reject and the error text as a JSON string.
std::string rejectScript(int64_t id, std::string_view error);

// A JSON string literal for text; invalid UTF-8 becomes U+FFFD.
std::string jsonString(std::string_view text);

// The largest call number a page's stub can send (2^53 - 1): beyond it a
// JavaScript number no longer holds every integer.
inline constexpr int64_t kLargestCallNumber = 9007199254740991;

// One page call: the page calling a function the shell bound (such as
// sorvekPickFolder). The page's stub posts it as a text message through the
// bridge (window.external.invoke, chrome.webview.postMessage); "bound
// function", "page call", "bridge call" and "message" name it as the shell,
// the page, the stub and the web engine see it.
struct BridgeCall {
  int64_t id = 0;
  std::string method;
  size_t paramCount = 0;
};
// Decodes a posted text; none unless it is what the stub sends: an object of
// exactly the members id (a call number from 1 to kLargestCallNumber),
// method (a string) and params (an array), each once.
std::optional<BridgeCall> decodeCall(std::string_view text);

}  // namespace sorvek
