// The texts the page posts: the decoder accepts only what the page's stub
// can have sent (JSON.stringify of {id, method, params} with id a call
// number from 1 up, within the integers a page's number holds exactly), and
// the endpoint echoes every text once and answers each accepted call once,
// with that call's number.
//
// Input: texts separated by NUL bytes (the system's message text ends at one).
#include <nlohmann/json.hpp>
#include <algorithm>
#include <deque>
#include <functional>
#include <string>

#include "base/page_codec.h"
#include "fuzz_check.h"
#include "os/page_endpoint.h"

using nlohmann::json;

namespace {

constexpr int64_t kLargestCallNumber = 9007199254740991;  // 2^53 - 1

// What the stub's text can be, read without the decoder: an object of
// exactly the members id (an integer from 1 to 2^53 - 1), method (a text)
// and params (a list), each once.
struct StubText : nlohmann::json_sax<json> {
  int depth = 0;
  std::vector<std::string> keys;
  bool objectAtTop = false, idOk = false, methodOk = false, paramsOk = false, otherwise = false;
  std::string member;  // the top object's member being read
  int64_t id = 0;
  std::string method;
  size_t params = 0;

  void value(bool isInteger, int64_t n = 0) {
    if (depth == 1) {
      if (member == "id" && isInteger && n >= 1 && n <= kLargestCallNumber) idOk = true, id = n;
    } else if (depth == 2 && member == "params") {
      ++params;
    }
  }
  bool null() override { return value(false), true; }
  bool boolean(bool) override { return value(false), true; }
  bool number_integer(number_integer_t n) override { return value(true, n), true; }
  bool number_unsigned(number_unsigned_t n) override {
    return value(n <= uint64_t(kLargestCallNumber), int64_t(std::min<uint64_t>(n, kLargestCallNumber + 1))), true;
  }
  bool number_float(number_float_t, const string_t&) override { return value(false), true; }
  bool string(string_t& s) override {
    if (depth == 1 && member == "method") methodOk = true, method = s;
    return value(false), true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth == 0) objectAtTop = true;
    if (depth == 2 && member == "params") ++params;
    ++depth;
    return true;
  }
  bool key(string_t& k) override {
    if (depth == 1) member = k, keys.push_back(k);
    return true;
  }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override {
    if (depth == 1 && member == "params") paramsOk = true;
    if (depth == 2 && member == "params") ++params;
    ++depth;
    return true;
  }
  bool end_array() override { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    otherwise = true;
    return false;
  }

  bool couldBeSent() const {
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    return !otherwise && objectAtTop && idOk && methodOk && paramsOk &&
           sorted == std::vector<std::string>{"id", "method", "params"};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::deque<std::function<void()>> queue;
  std::vector<std::string> scripts;
  sorvek::os::PageEndpoint endpoint({[&](std::function<void()> fn) { queue.push_back(std::move(fn)); },
                                     [&](const std::string& script) { scripts.push_back(script); }, {}, {}});
  endpoint.bind("sorvekPickFolder", [] { return std::string("D:\\歌"); });
  const std::string page = "http://127.0.0.1:8765/";
  endpoint.trust(page);

  for (std::string_view piece : fuzz::split(fuzz::bytes(data, size), '\0')) {
    const std::string text(piece);
    StubText stub;
    const bool parsed = json::sax_parse(text, &stub, json::input_format_t::json, true);
    const bool sendable = parsed && stub.couldBeSent();

    const auto call = sorvek::decodeCall(text);
    FUZZ_CHECK(call.has_value() == sendable, "[%s] decoded: %d, the stub can send it: %d", fuzz::shown(text).c_str(),
               call.has_value(), sendable);
    if (call) {
      FUZZ_CHECK(call->id == stub.id && call->method == stub.method && call->paramCount == stub.params,
                 "[%s] decoded as %lld %s %zu", fuzz::shown(text).c_str(), (long long)call->id,
                 fuzz::shown(call->method).c_str(), call->paramCount);
    }

    int echoes = 0;
    scripts.clear();
    endpoint.received(text, page, [&] {
      ++echoes;
      FUZZ_CHECK(queue.empty(), "the answer went out before the echo");
    });
    while (!queue.empty()) {
      auto fn = std::move(queue.front());
      queue.pop_front();
      fn();
    }
    // Texts over the bound are dropped unread: no echo, no answer.
    const bool heard = text.size() <= sorvek::os::PageEndpoint::kLongestText;
    FUZZ_CHECK(echoes == (heard ? 1 : 0), "[%s] echoed %d times", fuzz::shown(text).c_str(), echoes);
    FUZZ_CHECK(scripts.size() == (call && heard ? 1u : 0u), "[%s] answered %zu times", fuzz::shown(text).c_str(), scripts.size());
    if (call && heard) {
      const std::string slot = "window._rpc[" + std::to_string(call->id) + "]";
      FUZZ_CHECK(scripts[0].starts_with(slot + ".") && scripts[0].ends_with("; " + slot + " = undefined"),
                 "[%s] answered by [%s]", fuzz::shown(text).c_str(), fuzz::shown(scripts[0]).c_str());
    }
  }
  return 0;
}
