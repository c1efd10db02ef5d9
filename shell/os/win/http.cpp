// The health client on WinHTTP, loaded from the system folder at first use.
//
// The overall limit is kept by the caller's wait, not by WinHTTP's timeouts:
// requests run asynchronously and get() waits for the answer's headers until
// the deadline, then closes the request and gives up. Per-phase timeouts
// restart with every byte received, and under Wine closing the handle aborts
// nothing in flight, so a server that trickles bytes or a chain of slow
// redirects would outlast any of them. An abandoned request finishes in the
// background (its per-phase timeouts end a silent server soon after) and its
// state lives until WinHTTP reports the handle closed.
//
// WinHTTP's own redirects are off: it would take the headers to whatever
// host a redirect names. get() follows them itself, one request each, within
// the origin of the address it was given and under the one deadline.
#include "os/http.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/web_address.h"
#include "win/errors.h"
#include "win/libraries.h"
#include "win/utf16.h"

namespace sorvek::os {
namespace {

const win::WinHttp& api() { return win::winhttp(); }

// One request's outcome, shared by get() and WinHTTP's callbacks; the
// callbacks' reference is dropped when the request handle is reported closed.
// A callback uses the request handle only under the lock and only until get()
// lets go of it: once closed, the handle's value may already name the next
// request. The lock is recursive because WinHTTP may call back from inside a
// call made by a callback.
struct Exchange {
  std::recursive_mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  bool released = false;  // get() has closed or is closing the handle
  Result<int> status = failure("no answer");
  std::wstring location;  // a redirect's Location, as the answer gives it

  void finish(Result<int> s) {  // under mu
    if (done) return;
    done = true;
    status = s;
    cv.notify_all();
  }
};

// One header of the answer; "" when it has none.
std::wstring answerHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  if (api().WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                                WINHTTP_NO_HEADER_INDEX) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return L"";
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!api().WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX))
    return L"";
  value.resize(size / sizeof(wchar_t));
  return value;
}

void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD what, void* info, DWORD) {
  auto* ref = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  if (!ref) return;
  if (what == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;
    return;
  }
  Exchange& x = **ref;
  std::lock_guard<std::recursive_mutex> lock(x.mu);
  if (x.released || x.done) return;
  switch (what) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!api().WinHttpReceiveResponse(request, nullptr)) x.finish(win::systemError("receive"));
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
      // The answer's status, and where a redirect points; the body is not read.
      DWORD status = 0, size = sizeof status;
      const bool ok = api().WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                         WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                         WINHTTP_NO_HEADER_INDEX);
      if (ok && status >= 300 && status < 400) x.location = answerHeader(request, WINHTTP_QUERY_LOCATION);
      x.finish(ok ? Result<int>(int(status)) : win::systemError("status"));
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      x.finish(win::systemError("request", result ? DWORD(result->dwError) : ERROR_WINHTTP_INTERNAL_ERROR));
      break;
    }
  }
}

// Whole milliseconds for WinHTTP's timeouts, never 0 (which means "none").
int timeoutMs(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms < 1 ? 1 : ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms);
}

struct Closer {
  HINTERNET h = nullptr;
  Closer() = default;
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() {
    if (h) api().WinHttpCloseHandle(h);
  }
};

// Where a request goes, as WinHTTP reads the address: the host and port it
// connects to, the path and query it asks for. None for anything but http.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;
};

std::optional<Target> targetOf(const std::string& url) {
  const std::wstring wurl = win::toUtf16(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = DWORD(-1);
  parts.dwUrlPathLength = DWORD(-1);
  parts.dwExtraInfoLength = DWORD(-1);
  if (!api().WinHttpCrackUrl(wurl.c_str(), DWORD(wurl.size()), 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTP)
    return std::nullopt;
  Target t{std::wstring(parts.lpszHostName, parts.dwHostNameLength), parts.nPort,
           std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength)};
  t.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.object.empty()) t.object = L"/";
  return t;
}

// One request's answer: its status, and where it redirects ("" nowhere).
struct Answer {
  int status;
  std::wstring location;
};

// One GET of the exchange, with its headers ("Name: value" lines, each
// ending in CRLF), answered before the deadline or failed.
Result<Answer> oneRequest(HINTERNET session, const Target& to, const std::wstring& headers,
                          std::chrono::steady_clock::time_point deadline) {
  const win::WinHttp& a = api();
  Closer connection, request;
  connection.h = a.WinHttpConnect(session, to.host.c_str(), to.port, 0);
  if (!connection.h) return win::systemError("connect");
  request.h = a.WinHttpOpenRequest(connection.h, L"GET", to.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                            WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!request.h) return win::systemError("open the request");

  // Set on the request: under Wine the session's values are not passed down.
  DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  if (!a.WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
    return win::systemError("switch off cookies and redirects");
  if (!headers.empty() &&
      !a.WinHttpAddRequestHeaders(request.h, headers.c_str(), DWORD(-1), WINHTTP_ADDREQ_FLAG_ADD))
    return win::systemError("add the headers");
  // Bounds on each phase as well, so that an abandoned request toward a
  // silent server ends by itself soon after the deadline.
  const int rest = timeoutMs(deadline - std::chrono::steady_clock::now());
  a.WinHttpSetTimeouts(request.h, rest, rest, rest, rest);
  DWORD waitForAnswer = DWORD(rest);
  a.WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &waitForAnswer, sizeof waitForAnswer);

  auto exchange = std::make_shared<Exchange>();
  // Whatever the outcome, callbacks keep off the handle before it is closed
  // (this runs before the Closers, declared earlier).
  struct Release {
    Exchange& x;
    ~Release() {
      std::lock_guard<std::recursive_mutex> lock(x.mu);
      x.released = true;
    }
  } release{*exchange};
  auto* ref = new std::shared_ptr<Exchange>(exchange);
  const DWORD events = WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE |
                       WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE | WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                       WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING;
  if (a.WinHttpSetStatusCallback(request.h, onStatus, events, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    delete ref;
    return win::systemError("set the status callback");
  }
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref);
  if (!a.WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    // Without the context the closing report cannot release the reference.
    Error e = win::systemError("set the context");
    a.WinHttpSetStatusCallback(request.h, nullptr, 0, 0);
    delete ref;
    return e;
  }
  // From here the closing report owns ref.
  if (!a.WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                     context))
    return win::systemError("send");

  std::unique_lock<std::recursive_mutex> lock(exchange->mu);
  if (!exchange->cv.wait_until(lock, deadline, [&] { return exchange->done; }))
    return failure("no answer within the time limit");
  if (!exchange->status) return exchange->status.error();
  return Answer{*exchange->status, exchange->location};
}

}  // namespace

struct HttpClient::Impl {
  HINTERNET session = nullptr;
  std::chrono::milliseconds limit;
};

HttpClient::HttpClient(std::chrono::milliseconds limit) : impl_(std::make_unique<Impl>()) {
  impl_->limit = limit;
  const win::WinHttp& a = api();
  if (!a.complete()) return;
  // No proxy, whatever the environment or the system's settings say.
  impl_->session = a.WinHttpOpen(L"SorvekMusic-shell", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

HttpClient::~HttpClient() {
  if (impl_->session) api().WinHttpCloseHandle(impl_->session);
}

Result<int> HttpClient::get(const std::string& url, const std::vector<std::string>& headers) {
  const auto deadline = std::chrono::steady_clock::now() + impl_->limit;
  if (!impl_->session) return failure("WinHTTP is not available");
  const std::optional<std::string> origin = webOrigin(url);
  const std::optional<Target> first = targetOf(url);
  if (!origin || !first) return failure("not an http address: " + url);
  std::wstring lines;
  for (const std::string& h : headers) lines += win::toUtf16(h) + L"\r\n";

  std::string at = url;
  std::optional<Target> to = first;
  for (int redirects = 0;; ++redirects) {
    Result<Answer> answer = oneRequest(impl_->session, *to, lines, deadline);
    if (!answer) return answer.error();
    if (answer->location.empty()) return answer->status;  // not a redirect, or one without a Location
    if (redirects == 9) return failure("the tenth redirect in a row");
    // Both readings of the next address must keep to the origin: the rule's
    // and WinHTTP's, which is the one the request follows.
    const std::optional<std::string> next = resolveAddress(at, win::toUtf8(answer->location));
    if (!next || !sameOrigin(*next, *origin) || !(to = targetOf(*next)) || to->port != first->port ||
        _wcsicmp(to->host.c_str(), first->host.c_str()) != 0)
      return failure("redirected to another origin");
    at = *next;
  }
}

}  // namespace sorvek::os
