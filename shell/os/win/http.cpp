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
#include "os/http.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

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

  void finish(Result<int> s) {  // under mu
    if (done) return;
    done = true;
    status = s;
    cv.notify_all();
  }
};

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
      // The final answer's status, after any redirects; the body is not read.
      DWORD status = 0, size = sizeof status;
      const bool ok = api().WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                         WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                         WINHTTP_NO_HEADER_INDEX);
      x.finish(ok ? Result<int>(int(status)) : win::systemError("status"));
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {  // a redirect too many among them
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

Result<int> HttpClient::get(const std::string& url) {
  const auto deadline = std::chrono::steady_clock::now() + impl_->limit;
  const win::WinHttp& a = api();
  if (!impl_->session) return failure("WinHTTP is not available");

  const std::wstring wurl = win::toUtf16(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = DWORD(-1);
  parts.dwUrlPathLength = DWORD(-1);
  parts.dwExtraInfoLength = DWORD(-1);
  if (!a.WinHttpCrackUrl(wurl.c_str(), DWORD(wurl.size()), 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTP)
    return failure("not an http address: " + url);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  Closer connection, request;
  connection.h = a.WinHttpConnect(impl_->session, host.c_str(), parts.nPort, 0);
  if (!connection.h) return win::systemError("connect");
  request.h = a.WinHttpOpenRequest(connection.h, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                            WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!request.h) return win::systemError("open the request");

  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  a.WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
  // Set on the request: under Wine the session's value is not passed down.
  DWORD redirects = 9;  // the tenth redirect in a row fails the request
  a.WinHttpSetOption(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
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
  return exchange->status;
}

}  // namespace sorvek::os
