#include "base/page_codec.h"

#include <nlohmann/json.hpp>

namespace sorvek {

using nlohmann::json;

std::string jsonString(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string bindingStub(std::string_view name) {
  const std::string n = jsonString(name);
  return "(function(){var n=" + n +
         ";if(!window._rpc)window._rpc={nextSeq:1};"
         "window[n]=function(){var seq=window._rpc.nextSeq++;"
         "var p=new Promise(function(resolve,reject){window._rpc[seq]={resolve:resolve,reject:reject};});"
         "window.external.invoke(JSON.stringify({id:seq,method:n,params:Array.prototype.slice.call(arguments)}));"
         "return p;};})();";
}

std::string resolveScript(int64_t id, std::string_view json) {
  const std::string i = std::to_string(id);
  return "window._rpc[" + i + "].resolve(" + std::string(json) + "); window._rpc[" + i + "] = undefined";
}

std::string rejectScript(int64_t id, std::string_view error) {
  const std::string i = std::to_string(id);
  return "window._rpc[" + i + "].reject(" + jsonString(error) + "); window._rpc[" + i + "] = undefined";
}

std::optional<BridgeCall> decodeCall(std::string_view text) {
  // The stub sends exactly three members; a repeated or extra one (which the
  // parser would fold away or pass over) marks a text it did not send.
  size_t members = 0;
  json::parser_callback_t count = [&](int depth, json::parse_event_t event, json&) {
    if (depth == 1 && event == json::parse_event_t::key) ++members;
    return true;
  };
  json j = json::parse(text.begin(), text.end(), count, false);
  if (j.is_discarded() || !j.is_object() || members != 3) return std::nullopt;
  auto id = j.find("id");
  auto method = j.find("method");
  auto params = j.find("params");
  if (id == j.end() || method == j.end() || params == j.end()) return std::nullopt;
  if (!method->is_string() || !params->is_array()) return std::nullopt;
  // Call numbers count from 1 and stay within the integers a page's number
  // holds exactly, so that the answer reaches the same slot. (The parser
  // gives every integer without a sign as unsigned.)
  if (!id->is_number_unsigned() || id->get<uint64_t>() < 1 || id->get<uint64_t>() > uint64_t(kLargestCallNumber))
    return std::nullopt;
  BridgeCall call;
  call.id = id->get<int64_t>();
  call.method = method->get<std::string>();
  call.paramCount = params->size();
  return call;
}

}  // namespace sorvek
