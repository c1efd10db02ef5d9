// The answers to the page, run in a real JavaScript engine (the one WebKitGTK
// brings): each script parses, settles its own call and no other, hands over
// the text unchanged (the same value a JSON parser reads from it; invalid
// UTF-8 arrives as U+FFFD) and clears the call's slot.
//
// Input: the text a bound function returns, or an error's text.
#include <JavaScriptCore/JavaScript.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "base/page_codec.h"
#include "fuzz_check.h"

namespace {

constexpr int64_t kLargestCallNumber = 9007199254740991;  // 2^53 - 1

std::string utf8(JSStringRef s) {
  std::string buf(JSStringGetMaximumUTF8CStringSize(s), '\0');
  size_t n = JSStringGetUTF8CString(s, buf.data(), buf.size());
  buf.resize(n ? n - 1 : 0);
  return buf;
}

struct Engine {
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);

  // Runs a script; false with the engine's words when it throws.
  bool run(const std::string& script, std::string* result, std::string* error) {
    JSStringRef js = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSValueRef v = JSEvaluateScript(ctx, js, nullptr, nullptr, 0, &exception);
    JSStringRelease(js);
    JSValueRef shownValue = exception ? exception : v;
    JSStringRef s = JSValueToStringCopy(ctx, shownValue, nullptr);
    std::string text = s ? utf8(s) : "";
    if (s) JSStringRelease(s);
    if (exception) {
      *error = text;
      return false;
    }
    if (result) *result = text;
    return true;
  }

  bool parses(const std::string& script) {
    JSStringRef js = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    bool ok = JSCheckScriptSyntax(ctx, js, nullptr, 0, &exception);
    JSStringRelease(js);
    return ok;
  }
};

void check(Engine& js, int64_t id, bool resolve, std::string_view text) {
  const std::string slot = "window._rpc[" + std::to_string(id) + "]";
  const std::string script = resolve ? sorvek::resolveScript(id, sorvek::jsonString(text))
                                     : sorvek::rejectScript(id, text);
  const std::string shown = fuzz::shown(script);
  FUZZ_CHECK(js.parses(script), "[%s] does not parse", shown.c_str());

  // The call's own slot and its neighbours, which must stay untouched.
  std::string error, value;
  const std::string ids[] = {std::to_string(id - 1), std::to_string(id), std::to_string(id + 1)};
  std::string setup = "var got = [];";
  for (const std::string& i : ids)
    setup += "window._rpc[" + i + "] = {resolve: function(v) { got.push([" + i + ", 'resolve', v]); }, " +
             "reject: function(v) { got.push([" + i + ", 'reject', v]); }};";
  FUZZ_CHECK(js.run(setup, nullptr, &error), "setup: %s", error.c_str());
  FUZZ_CHECK(js.run(script, nullptr, &error), "[%s] throws %s", shown.c_str(), error.c_str());
  std::string settled;
  const std::string verdict = "got.length === 1 && got[0][0] === " + ids[1] + " && got[0][1] === '" +
                              (resolve ? "resolve" : "reject") + "' && typeof got[0][2] === 'string' && " + slot +
                              " === undefined && window._rpc[" + ids[0] + "] !== undefined && window._rpc[" + ids[2] +
                              "] !== undefined";
  FUZZ_CHECK(js.run(verdict, &settled, &error) && settled == "true", "[%s] settled wrongly (%s)", shown.c_str(),
             error.c_str());
  FUZZ_CHECK(js.run("got[0][2]", &value, &error), "%s", error.c_str());

  // The value is what a JSON parser reads from the script's literal, and the
  // text itself when it is valid UTF-8.
  const std::string literal = sorvek::jsonString(text);
  const nlohmann::json parsed = nlohmann::json::parse(literal, nullptr, false);
  FUZZ_CHECK(parsed.is_string() && parsed.get<std::string>() == value, "[%s] carries [%s]", shown.c_str(),
             fuzz::shown(value).c_str());
  if (fuzz::validUtf8(text)) FUZZ_CHECK(value == text, "[%s] carries [%s]", shown.c_str(), fuzz::shown(value).c_str());
}

}  // namespace

// The engine keeps a few caches of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine* js = [] {
    auto* e = new Engine;
    std::string error;
    if (!e->run("var window = this; window._rpc = {};", nullptr, &error)) std::abort();
    return e;
  }();
  const std::string_view text = fuzz::bytes(data, size);
  for (int64_t id : {int64_t(1 + size % 1000), kLargestCallNumber - 1})
    for (bool resolve : {true, false}) check(*js, id, resolve, text);
  return 0;
}
