// A stand-in for Microsoft's WebView2Loader.dll and for an installed
// runtime's client DLL (EmbeddedBrowserWebView.dll), built for the tests only
// and never shipped: Wine has no WebView2. It implements the interfaces the host
// declares (shell/os/win/webview2_abi.h), answers like the runtime does (every
// completion arrives later, through the window thread's messages), and writes
// every call the host makes to a log the test reads. Environment variables:
//   SORVEK_FAKE_WV2_LOG       the log file: one record a line, "KIND TEXT",
//                             UTF-8, with "\\", "\n", "\r" escaped in TEXT
//   SORVEK_FAKE_WV2_COMMANDS  a file the test appends lines to, read every
//                             20 ms on the window thread once the web view
//                             exists (each line once, by whichever web view
//                             is alive): "message TEXT" raises
//                             WebMessageReceived with the string TEXT from
//                             the current document; "message-from URI TEXT"
//                             from the document at URI; "nonstring JSON" with
//                             a value that is not a string; "navigate-page
//                             URI" / "navigate-page-script URI" a navigation
//                             of the main frame the page starts on a click
//                             (IsUserInitiated TRUE) / by a script alone
//                             (FALSE); "new-window
//                             URI" / "new-window-script URI" a new window
//                             asked for by a click / by a script alone;
//                             "process-failed KIND" ProcessFailed of that
//                             kind (0, the browser's end, leaves this
//                             environment's objects dead); "download URI"
//                             DownloadStarting for a download of URI (the
//                             default path C:\Downloads\ and URI's last part)
//   SORVEK_FAKE_WV2_FAIL      create: the environment's creation fails at
//                             once (as without a runtime);
//                             environment / environment-null / controller:
//                             the completion reports an error (or S_OK with
//                             no object); settings: a setting is refused;
//                             hold: the controller never comes while the
//                             window exists, and E_ABORT once it is gone;
//                             old-runtime: the web view answers
//                             ICoreWebView2_2 with E_NOINTERFACE, as a
//                             runtime from before the cookie store;
//                             no-downloads: ICoreWebView2_4 (and _3) with
//                             E_NOINTERFACE, a runtime from before 92;
//                             add-cookie: AddOrUpdateCookie fails (E_FAIL);
//                             drop-cookie: it succeeds, and the store drops
//                             the cookie later without a word
//   SORVEK_FAKE_WV2_PROBE     a library name the stand-in loads by name alone
//                             when its entry point is called, as a runtime
//                             may load a helper: recorded as "probe PATH"
//                             with the path of the module the system found,
//                             or "probe none"
// Navigations (the host's and the page's, reloads) raise NavigationStarting
// later, as WebView2 does, and are recorded as "navigated URI" or "cancelled
// URI"; the loading page (NavigateToString) reports "about:blank", which the
// host must not rely on. Each ends later with NavigationCompleted, recorded
// as "completed URI" or "failed URI STATUS": a cancelled one, or one that a
// later navigation overtook, with OPERATION_CANCELED; an http address on
// 127.0.0.1 whose port refuses a TCP connection with CANNOT_CONNECT (where
// WebView2 would show its error page). Records beyond the calls themselves: "loader PATH" or
// "client PATH" with the path of the copy that was called as Microsoft's
// loader or as a runtime's client DLL, "internal" with the client entry
// point's arguments, "unexpected NAME" for a method the host is not meant to call, "wrong-thread NAME" for a
// call from another thread than the one that created the environment,
// "bad-qi WHAT" when a handler's QueryInterface breaks the rules,
// "nested-loop EVENT" when a handler of the host runs a message loop (looks
// at the thread's messages) inside the event, which WebView2 does not
// support, and "dead-call NAME" for a call into an environment whose browser
// has ended (Close and Release aside), "closed-call NAME" for a call into a
// web view or controller after the controller's Close (after which WebView2's
// methods only fail), "error-page-script SCRIPT" for a script run while
// the error page of a refused load is the current document.
// The cookie store (ICoreWebView2_2's cookie manager) keeps cookies as
// Microsoft describes it: CreateCookie makes a session cookie (Expires -1),
// not Secure, SameSite LAX; AddOrUpdateCookie fails with E_INVALIDARG
// without a domain, and a SameSite NONE cookie without Secure never reaches
// the store; GetCookies lists what goes with requests to an address (the
// host alone for a domain without a leading dot, any port; the path's
// prefix). The store takes each change later, through the window thread's
// messages, in order, and GetCookies answers the same way, never inside the
// call. It is the browser's: a new environment starts with an empty one, as
// session cookies end with the browser process. Records: "cookie.create
// NAME VALUE DOMAIN PATH", each setter as "cookie.value", "cookie.expires",
// "cookie.httponly", "cookie.samesite" or "cookie.secure" with the value
// set, "cookie.add NAME" (taken), "cookie.refused NAME" (failed),
// "cookie.dropped NAME" (rejected by the store), "cookie.get URI" and, when
// it answers, "cookie.listed URI: NAME...". A Navigate to
// http://127.0.0.1:PORT/... while the store holds no cookie
// sorvek_token_PORT for the host 127.0.0.1 alone, path "/", HttpOnly,
// SameSite STRICT, not Secure, ending with the session, is recorded as
// "cookieless-navigate URI": the page would reach its server without the
// secret (not recorded where the switches above leave no store to hold it).
// Downloads (ICoreWebView2_4's DownloadStarting): "download URI" when the
// event is raised; the handler's answers as "download.cancel",
// "download.path PATH", "download.handled", "download.deferral" (taken) and
// "download.complete"; once the event is over (at once, or at the deferral's
// Complete), the outcome "download-cancelled URI", "download-saved URI PATH"
// (handled: no download bar) or "download-default URI PATH" (WebView2's own
// bar and path). Rules broken: "deferral-dropped URI" for a deferral let go
// without Complete while its web view lives, "deferral-twice URI", and the
// "nested-loop DownloadStarting" of any event (a dialog inside the handler).
// SorvekFakeLiveObjects() counts the fake's objects still alive (the host
// must release every one it holds).
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "win/webview2_abi.h"
#include "win/utf16.h"

using namespace sorvek::wv2;

namespace {

std::atomic<long> liveObjects{0};

std::string utf8(std::wstring_view w) { return sorvek::os::win::toUtf8(w); }
std::wstring utf16(std::string_view s) { return sorvek::os::win::toUtf16(s); }

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

LPWSTR taskString(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
  return p;
}

void later(std::function<void()> fn);

struct Session;
// The session whose event a handler of the host is running, and the event.
Session* raising = nullptr;
const char* raisingEvent = nullptr;
bool nestedSeen = false;

// One cookie, in the store or on its way there.
struct CookieData {
  std::wstring name, value, domain, path;
  double expires = -1;  // a session cookie
  BOOL httpOnly = FALSE, secure = FALSE;
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
};

// What one environment was told, and how it is to behave.
struct Session {
  std::wstring logPath, commandsPath, fail;
  DWORD thread = 0;
  bool browserDead = false;  // ProcessFailed(BROWSER_PROCESS_EXITED) was raised
  std::vector<CookieData> cookies;  // the browser's cookie store
  std::deque<std::function<void()>> storeWork;  // what the store is yet to do, in order
  bool storeBusy = false;

  // The store's work runs later, one piece a message, in the order asked.
  void storeLater(std::function<void()> fn) {
    storeWork.push_back(std::move(fn));
    if (storeBusy) return;
    storeBusy = true;
    later([this] { runStore(); });
  }
  void runStore() {
    std::function<void()> fn = std::move(storeWork.front());
    storeWork.pop_front();
    if (storeWork.empty())
      storeBusy = false;
    else
      later([this] { runStore(); });
    fn();
  }

  // Opened for each record, so that the test may read and delete the file
  // whenever it likes.
  void record(const std::string& kind, const std::string& text = "") {
    if (logPath.empty()) return;
    std::string line = kind;
    if (!text.empty()) line += ' ';
    for (char c : text) {
      if (c == '\\') line += "\\\\";
      else if (c == '\n') line += "\\n";
      else if (c == '\r') line += "\\r";
      else line += c;
    }
    line += '\n';
    if (FILE* log = _wfopen(logPath.c_str(), L"ab")) {
      std::fwrite(line.data(), 1, line.size(), log);
      std::fclose(log);
    }
  }
  void record(const std::string& kind, const std::wstring& text) { record(kind, utf8(text)); }

  // Every call into WebView2 must come from the thread that created it, and
  // none but the orderly end may reach objects whose browser has gone.
  void call(const char* name) {
    if (GetCurrentThreadId() != thread) record("wrong-thread", name);
    if (browserDead && std::string(name) != "Close") record("dead-call", name);
  }
  HRESULT unexpected(const char* name) {
    call(name);
    record("unexpected", name);
    return E_NOTIMPL;
  }
};

// Later, on the window thread, through its messages, as WebView2 delivers
// completions.
std::map<UINT_PTR, std::function<void()>>& pending() {
  static std::map<UINT_PTR, std::function<void()>> p;
  return p;
}
void later(std::function<void()> fn) {
  UINT_PTR id = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto it = pending().find(id);
    if (it == pending().end()) return;
    std::function<void()> fn = std::move(it->second);
    pending().erase(it);
    fn();
  });
  pending()[id] = std::move(fn);
}

// Sees every message the thread takes (GetMessage, PeekMessage): one taken
// while a handler of the host runs means a loop inside the event.
LRESULT CALLBACK messageTaken(int code, WPARAM wp, LPARAM lp) {
  if (code >= 0 && raising && !nestedSeen) {
    nestedSeen = true;
    raising->record("nested-loop", raisingEvent);
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

void watchForNestedLoops() {
  static const bool hooked = SetWindowsHookExW(WH_GETMESSAGE, messageTaken, nullptr, GetCurrentThreadId()) != nullptr;
  (void)hooked;
}

// Runs a handler of the host's for this event (or completion), watched for
// a message loop inside it.
template <class F>
void watched(Session& s, const char* event, F&& invoke) {
  Session* outer = raising;
  const char* outerEvent = raisingEvent;
  raising = &s;
  raisingEvent = event;
  nestedSeen = false;
  invoke();
  raising = outer;
  raisingEvent = outerEvent;
}

// Calls each handler of an event, as WebView2 raises it: one at a time, on
// the window thread, with the event's arguments.
template <class Handler, class Args>
void raiseEvent(Session& s, const char* event, const std::vector<Handler*>& handlers, IUnknown* sender, Args* args) {
  // A copy: the host may add or remove handlers meanwhile.
  std::vector<Handler*> targets = handlers;
  for (auto* h : targets) h->AddRef();
  for (auto* h : targets) {
    watched(s, event, [&] { h->Invoke(static_cast<ICoreWebView2*>(sender), args); });
    h->Release();
  }
}

// A handler given by the host must answer for IUnknown and its own interface
// with the same object, and refuse anything else.
template <class I>
void checkHandler(Session& s, I* handler, const char* what) {
  if (!handler) return;
  void* asOwn = nullptr;
  void* asUnknown = nullptr;
  void* asOther = reinterpret_cast<void*>(1);
  const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  bool ok = handler->QueryInterface(I::iid, &asOwn) == S_OK && asOwn == handler;
  ok = handler->QueryInterface(__uuidof(IUnknown), &asUnknown) == S_OK && asUnknown == handler && ok;
  ok = handler->QueryInterface(other, &asOther) == E_NOINTERFACE && asOther == nullptr && ok;
  if (asOwn) static_cast<IUnknown*>(asOwn)->Release();
  if (asUnknown) static_cast<IUnknown*>(asUnknown)->Release();
  if (!ok) s.record("bad-qi", what);
}

// IUnknown for the fake's own objects.
template <class Derived, class I>
class Object : public I {
 public:
  Object() { ++liveObjects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, I::iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) {
      --liveObjects;
      delete static_cast<Derived*>(this);
    }
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class Settings final : public Object<Settings, ICoreWebView2Settings> {
 public:
  explicit Settings(Session& s) : s_(s) {}
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override { return s_.unexpected("get_IsScriptEnabled"); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return s_.unexpected("put_IsScriptEnabled"); }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) override {
    return s_.unexpected("get_IsWebMessageEnabled");
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override {
    return s_.unexpected("put_IsWebMessageEnabled");
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override {
    return s_.unexpected("get_AreDefaultScriptDialogsEnabled");
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override {
    return s_.unexpected("put_AreDefaultScriptDialogsEnabled");
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override { return s_.unexpected("get_IsStatusBarEnabled"); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return s_.unexpected("put_IsStatusBarEnabled"); }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) override { return s_.unexpected("get_AreDevToolsEnabled"); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
    s_.call("put_AreDevToolsEnabled");
    s_.record("setting.devtools", std::to_string(v));
    return s_.fail == L"settings" ? E_ACCESSDENIED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override {
    return s_.unexpected("get_AreDefaultContextMenusEnabled");
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    s_.call("put_AreDefaultContextMenusEnabled");
    s_.record("setting.contextmenus", std::to_string(v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) override {
    return s_.unexpected("get_AreHostObjectsAllowed");
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) override {
    return s_.unexpected("put_AreHostObjectsAllowed");
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) override {
    return s_.unexpected("get_IsZoomControlEnabled");
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override {
    return s_.unexpected("put_IsZoomControlEnabled");
  }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) override {
    return s_.unexpected("get_IsBuiltInErrorPageEnabled");
  }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override {
    return s_.unexpected("put_IsBuiltInErrorPageEnabled");
  }

 private:
  Session& s_;
};

class MessageArgs final : public Object<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(Session& s, std::wstring value, bool isString, std::wstring source)
      : s_(s), value_(std::move(value)), isString_(isString), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    s_.call("get_Source");
    if (!source) return E_POINTER;
    *source = taskString(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    s_.call("get_WebMessageAsJson");
    if (!json) return E_POINTER;
    *json = taskString(value_);  // the test writes JSON for a value that is no string
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    s_.call("TryGetWebMessageAsString");
    if (!text) return E_POINTER;
    *text = nullptr;
    if (!isString_) return E_INVALIDARG;
    *text = taskString(value_);
    return S_OK;
  }

 private:
  Session& s_;
  std::wstring value_;
  bool isString_;
  std::wstring source_;
};

class NavigationArgs final : public Object<NavigationArgs, ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(Session& s, std::wstring uri, bool user, UINT64 id)
      : s_(s), uri_(std::move(uri)), user_(user), id_(id) {}
  bool cancelled() const { return cancel_; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    s_.call("NavigationStarting.get_Uri");
    if (!uri) return E_POINTER;
    *uri = taskString(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    s_.call("NavigationStarting.get_IsUserInitiated");
    if (!v) return E_POINTER;
    *v = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    s_.call("NavigationStarting.get_IsRedirected");
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return s_.unexpected("NavigationStarting.get_RequestHeaders");
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    s_.call("NavigationStarting.get_Cancel");
    if (!v) return E_POINTER;
    *v = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    s_.call("NavigationStarting.put_Cancel");
    cancel_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    s_.call("NavigationStarting.get_NavigationId");
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  Session& s_;
  std::wstring uri_;
  BOOL user_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class CompletedArgs final : public Object<CompletedArgs, ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs(Session& s, UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status, bool success)
      : s_(s), id_(id), status_(status), success_(success) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
    s_.call("NavigationCompleted.get_IsSuccess");
    if (!v) return E_POINTER;
    *v = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    s_.call("NavigationCompleted.get_WebErrorStatus");
    if (!v) return E_POINTER;
    *v = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    s_.call("NavigationCompleted.get_NavigationId");
    if (!v) return E_POINTER;
    *v = id_;
    return S_OK;
  }

 private:
  Session& s_;
  UINT64 id_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  BOOL success_;
};

// False when uri is an http address on 127.0.0.1 whose port refuses a
// connection: the page cannot load. Anything else loads.
bool reachable(const std::wstring& uri) {
  const std::wstring prefix = L"http://127.0.0.1:";
  if (uri.rfind(prefix, 0) != 0) return true;
  const int port = _wtoi(uri.c_str() + prefix.size());
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started || port <= 0 || port > 65535) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(u_short(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  closesocket(s);
  return ok;
}

class NewWindowArgs final : public Object<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(Session& s, std::wstring uri, bool user) : s_(s), uri_(std::move(uri)), user_(user) {}
  bool handled() const { return handled_; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    s_.call("NewWindowRequested.get_Uri");
    if (!uri) return E_POINTER;
    *uri = taskString(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    return s_.unexpected("NewWindowRequested.put_NewWindow");
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) override {
    return s_.unexpected("NewWindowRequested.get_NewWindow");
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    s_.call("NewWindowRequested.put_Handled");
    handled_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    s_.call("NewWindowRequested.get_Handled");
    if (!v) return E_POINTER;
    *v = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    s_.call("NewWindowRequested.get_IsUserInitiated");
    if (!v) return E_POINTER;
    *v = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override {
    return s_.unexpected("NewWindowRequested.GetDeferral");
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return s_.unexpected("NewWindowRequested.get_WindowFeatures");
  }

 private:
  Session& s_;
  std::wstring uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
};

class FailureArgs final : public Object<FailureArgs, ICoreWebView2ProcessFailedEventArgs> {
 public:
  FailureArgs(Session& s, int kind) : s_(s), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    s_.call("ProcessFailed.get_ProcessFailedKind");
    if (!kind) return E_POINTER;
    *kind = COREWEBVIEW2_PROCESS_FAILED_KIND(kind_);
    return S_OK;
  }

 private:
  Session& s_;
  int kind_;
};


// A cookie object: made by CreateCookie, or a copy the store lists.
class Cookie final : public Object<Cookie, ICoreWebView2Cookie> {
 public:
  Cookie(Session& s, CookieData data) : s_(s), d_(std::move(data)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override { return text("Cookie.get_Name", d_.name, v); }
  HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* v) override { return text("Cookie.get_Value", d_.value, v); }
  HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR v) override {
    return set("Cookie.put_Value", "cookie.value", d_.value, std::wstring(v ? v : L""), v != nullptr);
  }
  HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* v) override { return text("Cookie.get_Domain", d_.domain, v); }
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* v) override { return text("Cookie.get_Path", d_.path, v); }
  HRESULT STDMETHODCALLTYPE get_Expires(double* v) override { return value("Cookie.get_Expires", d_.expires, v); }
  HRESULT STDMETHODCALLTYPE put_Expires(double v) override {
    // -1 alone among negative values: a session cookie.
    return set("Cookie.put_Expires", "cookie.expires", d_.expires, v, v >= 0 || v == -1);
  }
  HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* v) override { return value("Cookie.get_IsHttpOnly", d_.httpOnly, v); }
  HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL v) override {
    return set("Cookie.put_IsHttpOnly", "cookie.httponly", d_.httpOnly, v);
  }
  HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* v) override {
    return value("Cookie.get_SameSite", d_.sameSite, v);
  }
  HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND v) override {
    return set("Cookie.put_SameSite", "cookie.samesite", d_.sameSite, v,
               v >= COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE && v <= COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT);
  }
  HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* v) override { return value("Cookie.get_IsSecure", d_.secure, v); }
  HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL v) override {
    return set("Cookie.put_IsSecure", "cookie.secure", d_.secure, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* v) override {
    return value("Cookie.get_IsSession", BOOL(d_.expires == -1), v);
  }

 private:
  // A setter: recorded with the value given, which is kept when valid.
  template <class T>
  HRESULT set(const char* method, const char* kind, T& field, T v, bool valid = true) {
    s_.call(method);
    if constexpr (std::is_same_v<T, std::wstring>)
      s_.record(kind, v);
    else
      s_.record(kind, std::to_string(v));
    if (!valid) return E_INVALIDARG;
    field = v;
    return S_OK;
  }
  HRESULT text(const char* name, const std::wstring& from, LPWSTR* out) {
    s_.call(name);
    if (!out) return E_POINTER;
    *out = taskString(from);
    return S_OK;
  }
  template <class T>
  HRESULT value(const char* name, T from, T* out) {
    s_.call(name);
    if (!out) return E_POINTER;
    *out = from;
    return S_OK;
  }

  Session& s_;
  CookieData d_;
};

// What a cookie object the host hands in says about itself, read through
// the interface like the runtime would (the host may give any object).
bool readCookie(ICoreWebView2Cookie* c, CookieData* d) {
  auto text = [](HRESULT (STDMETHODCALLTYPE ICoreWebView2Cookie::*get)(LPWSTR*), ICoreWebView2Cookie* c,
                 std::wstring* to) {
    LPWSTR raw = nullptr;
    const HRESULT hr = (c->*get)(&raw);
    if (SUCCEEDED(hr) && raw) *to = raw;
    CoTaskMemFree(raw);
    return SUCCEEDED(hr);
  };
  return text(&ICoreWebView2Cookie::get_Name, c, &d->name) && text(&ICoreWebView2Cookie::get_Value, c, &d->value) &&
         text(&ICoreWebView2Cookie::get_Domain, c, &d->domain) && text(&ICoreWebView2Cookie::get_Path, c, &d->path) &&
         SUCCEEDED(c->get_Expires(&d->expires)) && SUCCEEDED(c->get_IsHttpOnly(&d->httpOnly)) &&
         SUCCEEDED(c->get_IsSecure(&d->secure)) && SUCCEEDED(c->get_SameSite(&d->sameSite));
}

class CookieList final : public Object<CookieList, ICoreWebView2CookieList> {
 public:
  CookieList(Session& s, std::vector<CookieData> cookies) : s_(s), cookies_(std::move(cookies)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT* count) override {
    s_.call("CookieList.get_Count");
    if (!count) return E_POINTER;
    *count = UINT(cookies_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2Cookie** cookie) override {
    s_.call("CookieList.GetValueAtIndex");
    if (!cookie) return E_POINTER;
    *cookie = nullptr;
    if (index >= cookies_.size()) return E_INVALIDARG;
    *cookie = new Cookie(s_, cookies_[index]);
    return S_OK;
  }

 private:
  Session& s_;
  std::vector<CookieData> cookies_;
};

std::wstring lowerCase(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return s;
}

// Whether a cookie goes with a request to uri (RFC 6265 §5.1.3, §5.1.4):
// the host alone for a domain without a leading dot, the domain and its
// subdomains for one with it, any port; the path or a path below it; a
// Secure cookie over https only. An empty uri takes every cookie.
bool goesTo(const CookieData& c, const std::wstring& uri) {
  if (uri.empty()) return true;
  const size_t scheme = uri.find(L"://");
  if (scheme == std::wstring::npos) return false;
  const std::wstring kind = lowerCase(uri.substr(0, scheme));
  if (kind != L"http" && kind != L"https") return false;
  const size_t from = scheme + 3, end = std::min(uri.find_first_of(L"/?#", from), uri.size());
  std::wstring host = uri.substr(from, end - from);
  if (const size_t at = host.rfind(L'@'); at != std::wstring::npos) host.erase(0, at + 1);
  if (const size_t colon = host.rfind(L':'); colon != std::wstring::npos) host.erase(colon);
  host = lowerCase(host);
  std::wstring path = uri.substr(end, std::min(uri.find_first_of(L"?#", end), uri.size()) - end);
  if (path.empty()) path = L"/";

  const std::wstring domain = lowerCase(c.domain);
  const bool hostMatches =
      !domain.empty() && domain[0] == L'.'
          ? host == domain.substr(1) || (host.size() > domain.size() &&
                                         host.compare(host.size() - domain.size(), domain.size(), domain) == 0)
          : host == domain;
  const bool pathMatches = path == c.path || (path.rfind(c.path, 0) == 0 && !c.path.empty() &&
                                              (c.path.back() == L'/' || path[c.path.size()] == L'/'));
  return hostMatches && pathMatches && (!c.secure || kind == L"https");
}

struct Download {
  Session& s;
  std::wstring uri, path;
  BOOL cancel = FALSE, handled = FALSE;
  bool deferred = false, completed = false, raising = true, over = false;
  std::function<bool()> viewGone;

  // The event is over: when the handler returned without a deferral, or at
  // the deferral's Complete.
  void finish() {
    if (over) return;
    over = true;
    if (cancel)
      s.record("download-cancelled", uri);
    else
      s.record(handled ? "download-saved" : "download-default", utf8(uri) + " " + utf8(path));
  }
};

class DownloadOperation final : public Object<DownloadOperation, ICoreWebView2DownloadOperation> {
 public:
  explicit DownloadOperation(std::shared_ptr<Download> d) : d_(std::move(d)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    d_->s.call("DownloadOperation.get_Uri");
    if (!uri) return E_POINTER;
    *uri = taskString(d_->uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* v) override { return empty(v); }
  HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* v) override { return empty(v); }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override {
    d_->s.call("DownloadOperation.get_ResultFilePath");
    if (!v) return E_POINTER;
    *v = taskString(d_->path);
    return S_OK;
  }
#define SORVEK_FAKE_UNUSED(decl, name) \
  HRESULT STDMETHODCALLTYPE decl override { return d_->s.unexpected("DownloadOperation." name); }
  SORVEK_FAKE_UNUSED(add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler*, EventRegistrationToken*),
                     "add_BytesReceivedChanged")
  SORVEK_FAKE_UNUSED(remove_BytesReceivedChanged(EventRegistrationToken), "remove_BytesReceivedChanged")
  SORVEK_FAKE_UNUSED(add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler*,
                                                 EventRegistrationToken*),
                     "add_EstimatedEndTimeChanged")
  SORVEK_FAKE_UNUSED(remove_EstimatedEndTimeChanged(EventRegistrationToken), "remove_EstimatedEndTimeChanged")
  SORVEK_FAKE_UNUSED(add_StateChanged(ICoreWebView2StateChangedEventHandler*, EventRegistrationToken*),
                     "add_StateChanged")
  SORVEK_FAKE_UNUSED(remove_StateChanged(EventRegistrationToken), "remove_StateChanged")
  SORVEK_FAKE_UNUSED(get_TotalBytesToReceive(INT64*), "get_TotalBytesToReceive")
  SORVEK_FAKE_UNUSED(get_BytesReceived(INT64*), "get_BytesReceived")
  SORVEK_FAKE_UNUSED(get_EstimatedEndTime(LPWSTR*), "get_EstimatedEndTime")
  SORVEK_FAKE_UNUSED(get_State(COREWEBVIEW2_DOWNLOAD_STATE*), "get_State")
  SORVEK_FAKE_UNUSED(get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON*), "get_InterruptReason")
  SORVEK_FAKE_UNUSED(Cancel(), "Cancel")
  SORVEK_FAKE_UNUSED(Pause(), "Pause")
  SORVEK_FAKE_UNUSED(Resume(), "Resume")
  SORVEK_FAKE_UNUSED(get_CanResume(BOOL*), "get_CanResume")
#undef SORVEK_FAKE_UNUSED

 private:
  HRESULT empty(LPWSTR* v) {
    d_->s.call("DownloadOperation.get");
    if (!v) return E_POINTER;
    *v = taskString(L"");
    return S_OK;
  }
  std::shared_ptr<Download> d_;
};

class Deferral final : public Object<Deferral, ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::shared_ptr<Download> d) : d_(std::move(d)) {}
  ~Deferral() {
    if (!d_->completed && !d_->viewGone()) d_->s.record("deferral-dropped", d_->uri);
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    d_->s.call("Deferral.Complete");
    d_->s.record("download.complete");
    if (d_->completed) {
      d_->s.record("deferral-twice", d_->uri);
      return S_OK;
    }
    d_->completed = true;
    if (!d_->raising) d_->finish();
    return S_OK;
  }

 private:
  std::shared_ptr<Download> d_;
};

class DownloadArgs final : public Object<DownloadArgs, ICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadArgs(std::shared_ptr<Download> d) : d_(std::move(d)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** op) override {
    d_->s.call("DownloadStarting.get_DownloadOperation");
    if (!op) return E_POINTER;
    *op = new DownloadOperation(d_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    d_->s.call("DownloadStarting.get_Cancel");
    if (!v) return E_POINTER;
    *v = d_->cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    d_->s.call("DownloadStarting.put_Cancel");
    d_->s.record("download.cancel", std::to_string(v));
    d_->cancel = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override {
    d_->s.call("DownloadStarting.get_ResultFilePath");
    if (!v) return E_POINTER;
    *v = taskString(d_->path);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR v) override {
    d_->s.call("DownloadStarting.put_ResultFilePath");
    if (!v) return E_INVALIDARG;
    d_->s.record("download.path", v);
    d_->path = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    d_->s.call("DownloadStarting.get_Handled");
    if (!v) return E_POINTER;
    *v = d_->handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    d_->s.call("DownloadStarting.put_Handled");
    d_->s.record("download.handled", std::to_string(v));
    d_->handled = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    d_->s.call("DownloadStarting.GetDeferral");
    if (!deferral) return E_POINTER;
    d_->s.record("download.deferral");
    d_->deferred = true;
    *deferral = new Deferral(d_);
    return S_OK;
  }

 private:
  std::shared_ptr<Download> d_;
};

class WebView final : public Object<WebView, ICoreWebView2_4> {
 public:
  explicit WebView(Session& s) : s_(s) {}
  ~WebView() {
    dropHandlers();
    for (auto& d : keptDownloads_) d->viewGone = [] { return true; };
  }

  // ICoreWebView2 as well; ICoreWebView2_2 only where the runtime is recent.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && IsEqualIID(riid, ICoreWebView2::iid)) {
      *out = static_cast<ICoreWebView2*>(this);
      AddRef();
      return S_OK;
    }
    const bool v2 = IsEqualIID(riid, ICoreWebView2_2::iid);
    const bool v34 = IsEqualIID(riid, ICoreWebView2_3::iid) || IsEqualIID(riid, ICoreWebView2_4::iid);
    if (out && (((v2 || v34) && s_.fail == L"old-runtime") || (v34 && s_.fail == L"no-downloads"))) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    if (out && (v2 || v34)) {
      *out = static_cast<ICoreWebView2_4*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, out);
  }

  // Every call into the web view and what hangs on it: from the window
  // thread, never after the browser's end or the controller's Close.
  void call(const char* name) {
    s_.call(name);
    if (handlersDropped_ && !s_.browserDead) s_.record("closed-call", name);
  }

  // The controller's Close (or its end): the handlers go, and every method
  // after it only fails in WebView2.
  void dropHandlers() {
    handlersDropped_ = true;
    for (auto* h : handlers_) h->Release();
    for (auto* h : starting_) h->Release();
    for (auto* h : newWindow_) h->Release();
    for (auto* h : failed_) h->Release();
    for (auto* h : completed_) h->Release();
    for (auto* h : downloads_) h->Release();
    completed_.clear();
    downloads_.clear();
    handlers_.clear();
    starting_.clear();
    newWindow_.clear();
    failed_.clear();
  }

  // Raises WebMessageReceived as the page's postMessage would, from the
  // document at source (the current one when empty).
  void deliver(const std::wstring& value, bool isString, std::wstring source = L"") {
    s_.record(isString ? "message" : "nonstring", value);
    AddRef();  // the host may close the web view meanwhile
    auto* args = new MessageArgs(s_, value, isString, source.empty() ? current_ : source);
    raiseEvent(s_, "WebMessageReceived", handlers_, this, args);
    args->Release();
    s_.record("handled", value);
    Release();
  }

  // A navigation of the main frame: NavigationStarting, then the document
  // changes unless a handler cancelled it.
  void startNavigation(const std::wstring& uri, bool user) {
    AddRef();
    const UINT64 id = ++lastId_;
    auto* args = new NavigationArgs(s_, uri, user, id);
    raiseEvent(s_, "NavigationStarting", starting_, this, args);
    const bool cancelled = args->cancelled();
    if (cancelled) {
      s_.record("cancelled", uri);
    } else {
      current_ = uri;
      errorPage_ = false;
      s_.record("navigated", uri);
    }
    args->Release();
    completeLater(id, uri, cancelled);
    Release();
  }

  // How a navigation ends, later, through the thread's messages: cancelled,
  // overtaken by a later one that started meanwhile, refused, or loaded.
  void completeLater(UINT64 id, const std::wstring& uri, bool cancelled) {
    AddRef();
    later([this, id, uri, cancelled] {
      if (!dead()) {
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (cancelled || id != lastId_)
          status = COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
        else if (!reachable(uri))
          status = COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
        const bool success = status == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (success)
          s_.record("completed", uri);
        else
          s_.record("failed", utf8(uri) + " " + std::to_string(int(status)));
        // A refused load commits the error page under the failed address.
        if (status == COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT) errorPage_ = true;
        auto* args = new CompletedArgs(s_, id, status, success);
        raiseEvent(s_, "NavigationCompleted", completed_, this, args);
        args->Release();
      }
      Release();
    });
  }

  void requestNewWindow(const std::wstring& uri, bool user) {
    AddRef();
    auto* args = new NewWindowArgs(s_, uri, user);
    raiseEvent(s_, "NewWindowRequested", newWindow_, this, args);
    // Not handled: WebView2 would open a popup of its own.
    s_.record(args->handled() ? "new-window-handled" : "popup", uri);
    args->Release();
    Release();
  }

  // A download the page starts: DownloadStarting, answered at once or
  // later through a deferral.
  void startDownload(const std::wstring& uri) {
    s_.record("download", uri);
    AddRef();
    const size_t slash = uri.find_last_of(L'/');
    auto d = std::make_shared<Download>(
        Download{s_, uri, L"C:\\Downloads\\" + (slash == std::wstring::npos ? uri : uri.substr(slash + 1)), FALSE,
                 FALSE, false, false, true, false, {}});
    d->viewGone = [this] { return dead(); };  // answered by ~WebView once it has gone
    auto* args = new DownloadArgs(d);
    raiseEvent(s_, "DownloadStarting", downloads_, this, args);
    d->raising = false;
    if (!d->deferred || d->completed) d->finish();
    args->Release();
    Release();
    keptDownloads_.push_back(d);
  }

  void failProcess(int kind) {
    s_.record("process-failed", std::to_string(kind));
    AddRef();
    auto* args = new FailureArgs(s_, kind);
    raiseEvent(s_, "ProcessFailed", failed_, this, args);
    // From here on the environment's objects are dead (the event's own
    // arguments could still be read while it was raised).
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) s_.browserDead = true;
    args->Release();
    Release();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    call("get_Settings");
    if (!settings) return E_POINTER;
    *settings = new Settings(s_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return s_.unexpected("get_Source"); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    call("Navigate");
    s_.record("navigate", uri ? uri : L"(null)");
    checkSecretCookie(uri ? uri : L"");
    navigateLater(uri ? uri : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    call("NavigateToString");
    s_.record("html", html ? html : L"(null)");
    navigateLater(L"about:blank");
    return S_OK;
  }
#define SORVEK_FAKE_EVENT(name)                                                                         \
  HRESULT STDMETHODCALLTYPE add_##name(ICoreWebView2##name##EventHandler*, EventRegistrationToken*) override { \
    return s_.unexpected("add_" #name);                                                                 \
  }                                                                                                     \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken) override { return s_.unexpected("remove_" #name); }
  SORVEK_FAKE_EVENT(ContentLoading)
  SORVEK_FAKE_EVENT(SourceChanged)
  SORVEK_FAKE_EVENT(HistoryChanged)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return addHandler("NavigationCompleted", completed_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override {
    return s_.unexpected("remove_NavigationCompleted");
  }
  SORVEK_FAKE_EVENT(ScriptDialogOpening)
  SORVEK_FAKE_EVENT(PermissionRequested)
  SORVEK_FAKE_EVENT(DocumentTitleChanged)
  SORVEK_FAKE_EVENT(ContainsFullScreenElementChanged)
  SORVEK_FAKE_EVENT(WebResourceRequested)
  SORVEK_FAKE_EVENT(WindowCloseRequested)
  SORVEK_FAKE_EVENT(WebResourceResponseReceived)  // ICoreWebView2_2's
  SORVEK_FAKE_EVENT(DOMContentLoaded)             // ICoreWebView2_2's
#undef SORVEK_FAKE_EVENT
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                        EventRegistrationToken*) override {
    return s_.unexpected("add_FrameNavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
    return s_.unexpected("remove_FrameNavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                         EventRegistrationToken*) override {
    return s_.unexpected("add_FrameNavigationCompleted");
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
    return s_.unexpected("remove_FrameNavigationCompleted");
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    call("AddScriptToExecuteOnDocumentCreated");
    s_.record("script", script ? script : L"(null)");
    if (handler) {
      checkHandler(s_, handler, "AddScriptToExecuteOnDocumentCreated");
      handler->AddRef();
      later([handler] {
        handler->Invoke(S_OK, L"1");
        handler->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return s_.unexpected("RemoveScriptToExecuteOnDocumentCreated");
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    call("ExecuteScript");
    s_.record("execute", script ? script : L"(null)");
    // WebView2 would run it in its error page, which is no page of the host's.
    if (errorPage_) s_.record("error-page-script", script ? script : L"(null)");
    if (handler) {
      checkHandler(s_, handler, "ExecuteScript");
      handler->AddRef();
      later([handler] {
        handler->Invoke(S_OK, L"null");
        handler->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(int32_t, IStream*, ICoreWebView2CapturePreviewCompletedHandler*) override {
    return s_.unexpected("CapturePreview");
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    call("Reload");
    s_.record("reload", current_);
    navigateLater(current_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return s_.unexpected("PostWebMessageAsJson"); }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    call("PostWebMessageAsString");
    s_.record("post", text ? text : L"(null)");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return addHandler("WebMessageReceived", handlers_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override {
    return s_.unexpected("remove_WebMessageReceived");
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return addHandler("NavigationStarting", starting_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override {
    return s_.unexpected("remove_NavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return addHandler("NewWindowRequested", newWindow_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override {
    return s_.unexpected("remove_NewWindowRequested");
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return addHandler("ProcessFailed", failed_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override {
    return s_.unexpected("remove_ProcessFailed");
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return s_.unexpected("CallDevToolsProtocolMethod");
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return s_.unexpected("get_BrowserProcessId"); }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return s_.unexpected("get_CanGoBack"); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return s_.unexpected("get_CanGoForward"); }
  HRESULT STDMETHODCALLTYPE GoBack() override { return s_.unexpected("GoBack"); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return s_.unexpected("GoForward"); }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                             ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return s_.unexpected("GetDevToolsProtocolEventReceiver");
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return s_.unexpected("Stop"); }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return s_.unexpected("get_DocumentTitle"); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
    return s_.unexpected("AddHostObjectToScript");
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override {
    return s_.unexpected("RemoveHostObjectFromScript");
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return s_.unexpected("OpenDevToolsWindow"); }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override {
    return s_.unexpected("get_ContainsFullScreenElement");
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int32_t) override {
    return s_.unexpected("AddWebResourceRequestedFilter");
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int32_t) override {
    return s_.unexpected("RemoveWebResourceRequestedFilter");
  }

  // ICoreWebView2_3's and ICoreWebView2_4's own.
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override {
    return s_.unexpected("TrySuspend");
  }
  HRESULT STDMETHODCALLTYPE Resume() override { return s_.unexpected("Resume"); }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) override { return s_.unexpected("get_IsSuspended"); }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR,
                                                              COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
    return s_.unexpected("SetVirtualHostNameToFolderMapping");
  }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override {
    return s_.unexpected("ClearVirtualHostNameToFolderMapping");
  }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*, EventRegistrationToken*) override {
    return s_.unexpected("add_FrameCreated");
  }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override {
    return s_.unexpected("remove_FrameCreated");
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    return addHandler("DownloadStarting", downloads_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken) override {
    return s_.unexpected("remove_DownloadStarting");
  }

  // ICoreWebView2_2's own.
  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override {
    return s_.unexpected("NavigateWithWebResourceRequest");
  }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) override;
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override {
    return s_.unexpected("get_Environment");
  }

 private:
  template <class Handler>
  HRESULT addHandler(const char* event, std::vector<Handler*>& list, Handler* handler, EventRegistrationToken* token) {
    call((std::string("add_") + event).c_str());
    if (!handler || !token) return E_POINTER;
    checkHandler(s_, handler, event);
    handler->AddRef();
    list.push_back(handler);
    token->value = INT64(list.size());
    s_.record("handler", event);
    return S_OK;
  }

  // WebView2 starts a navigation later, through the thread's messages.
  void navigateLater(const std::wstring& uri) {
    AddRef();
    later([this, uri] {
      if (!dead()) startNavigation(uri, false);
      Release();
    });
  }
  bool dead() const { return s_.browserDead || handlersDropped_; }

  // A load of the page's own address on 127.0.0.1 carries the secret in the
  // port's cookie; a Navigate before the store holds it would reach the
  // server without it. A runtime without a store, or one that refuses the
  // cookie, leaves the host no choice.
  void checkSecretCookie(const std::wstring& uri) {
    if (s_.fail == L"old-runtime" || s_.fail == L"add-cookie" || s_.fail == L"drop-cookie") return;
    const std::wstring prefix = L"http://127.0.0.1:";
    if (uri.rfind(prefix, 0) != 0) return;
    const size_t end = std::min(uri.find_first_not_of(L"0123456789", prefix.size()), uri.size());
    const std::wstring port = uri.substr(prefix.size(), end - prefix.size());
    for (const CookieData& c : s_.cookies)
      if (c.name == L"sorvek_token_" + port && !c.value.empty() && c.domain == L"127.0.0.1" && c.path == L"/" &&
          c.httpOnly && !c.secure && c.sameSite == COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT && c.expires == -1)
        return;
    s_.record("cookieless-navigate", uri);
  }

  Session& s_;
  std::vector<ICoreWebView2WebMessageReceivedEventHandler*> handlers_;
  std::vector<ICoreWebView2NavigationStartingEventHandler*> starting_;
  std::vector<ICoreWebView2NewWindowRequestedEventHandler*> newWindow_;
  std::vector<ICoreWebView2ProcessFailedEventHandler*> failed_;
  std::vector<ICoreWebView2NavigationCompletedEventHandler*> completed_;
  std::vector<ICoreWebView2DownloadStartingEventHandler*> downloads_;
  std::vector<std::shared_ptr<Download>> keptDownloads_;
  UINT64 lastId_ = 0;  // the id of the latest navigation
  bool errorPage_ = false;  // the current document is WebView2's error page
  std::wstring current_ = L"about:blank";  // the address of the current document
  bool handlersDropped_ = false;
};

// The profile's cookie store as one web view reaches it.
class CookieManager final : public Object<CookieManager, ICoreWebView2CookieManager> {
 public:
  CookieManager(Session& s, WebView* w) : s_(s), webview_(w) { webview_->AddRef(); }
  ~CookieManager() { webview_->Release(); }

  HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                         ICoreWebView2Cookie** cookie) override {
    webview_->call("CookieManager.CreateCookie");
    if (!cookie) return E_POINTER;
    *cookie = nullptr;
    if (!name || !value || !domain || !path) return E_INVALIDARG;
    s_.record("cookie.create", utf8(name) + " " + utf8(value) + " " + utf8(domain) + " " + utf8(path));
    *cookie = new Cookie(s_, CookieData{name, value, domain, path});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie*, ICoreWebView2Cookie**) override {
    return s_.unexpected("CookieManager.CopyCookie");
  }
  HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) override {
    webview_->call("CookieManager.GetCookies");
    if (!handler) return E_POINTER;
    checkHandler(s_, handler, "GetCookiesCompleted");
    const std::wstring address = uri ? uri : L"";
    s_.record("cookie.get", address);
    handler->AddRef();
    Session& s = s_;
    // After every change asked for before it, never inside the call.
    s_.storeLater([&s, address, handler] {
      std::vector<CookieData> found;
      std::string names;
      for (const CookieData& c : s.cookies)
        if (goesTo(c, address)) {
          found.push_back(c);
          names += " " + utf8(c.name);
        }
      s.record("cookie.listed", utf8(address) + ":" + names);
      auto* list = new CookieList(s, std::move(found));
      watched(s, "GetCookiesCompleted", [&] { handler->Invoke(S_OK, list); });
      list->Release();
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) override {
    webview_->call("CookieManager.AddOrUpdateCookie");
    if (!cookie) return E_POINTER;
    CookieData d;
    if (!readCookie(cookie, &d)) return E_INVALIDARG;
    const HRESULT refused = s_.fail == L"add-cookie" ? E_FAIL : d.domain.empty() ? E_INVALIDARG : S_OK;
    if (FAILED(refused)) {
      s_.record("cookie.refused", d.name);
      return refused;
    }
    s_.record("cookie.add", d.name);
    Session& s = s_;
    s_.storeLater([&s, d] {
      // A SameSite NONE cookie must be Secure, or the store rejects it.
      if ((d.sameSite == COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE && !d.secure) || s.fail == L"drop-cookie")
        return s.record("cookie.dropped", d.name);
      for (CookieData& c : s.cookies)
        if (c.name == d.name && lowerCase(c.domain) == lowerCase(d.domain) && c.path == d.path) {
          c = d;
          return;
        }
      s.cookies.push_back(d);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie*) override {
    return s_.unexpected("CookieManager.DeleteCookie");
  }
  HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR, LPCWSTR) override {
    return s_.unexpected("CookieManager.DeleteCookies");
  }
  HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR, LPCWSTR, LPCWSTR) override {
    return s_.unexpected("CookieManager.DeleteCookiesWithDomainAndPath");
  }
  HRESULT STDMETHODCALLTYPE DeleteAllCookies() override { return s_.unexpected("CookieManager.DeleteAllCookies"); }

 private:
  Session& s_;
  WebView* webview_;
};

HRESULT STDMETHODCALLTYPE WebView::get_CookieManager(ICoreWebView2CookieManager** manager) {
  call("get_CookieManager");
  if (!manager) return E_POINTER;
  *manager = new CookieManager(s_, this);
  return S_OK;
}

// A child window stands in for the browser's: it takes the bounds, the
// visibility and the focus the host gives the web view.
const wchar_t* childClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SorvekFakeWebView";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return L"SorvekFakeWebView";
}

class Controller final : public Object<Controller, ICoreWebView2Controller> {
 public:
  Controller(Session& s, HWND parent) : s_(s), parent_(parent), webview_(new WebView(s)) {
    child_ = CreateWindowExW(0, childClass(), L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  }
  ~Controller() {
    closeNow();
    webview_->Release();
  }

  HWND child() const { return child_; }
  WebView* webview() const { return webview_; }

  void closeNow() {
    if (child_) DestroyWindow(child_);
    child_ = nullptr;
    webview_->dropHandlers();
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return s_.unexpected("get_IsVisible"); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    call("put_IsVisible");
    s_.record("visible", std::to_string(visible));
    if (child_) ShowWindow(child_, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return s_.unexpected("get_Bounds"); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    call("put_Bounds");
    s_.record("bounds", std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
                            " " + std::to_string(r.bottom));
    if (child_)
      SetWindowPos(child_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return s_.unexpected("get_ZoomFactor"); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return s_.unexpected("put_ZoomFactor"); }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken*) override {
    return s_.unexpected("add_ZoomFactorChanged");
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
    return s_.unexpected("remove_ZoomFactorChanged");
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override {
    return s_.unexpected("SetBoundsAndZoomFactor");
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    call("MoveFocus");
    s_.record("focus", std::to_string(int(reason)));
    if (child_) SetFocus(child_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    return s_.unexpected("add_MoveFocusRequested");
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
    return s_.unexpected("remove_MoveFocusRequested");
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
    return s_.unexpected("add_GotFocus");
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return s_.unexpected("remove_GotFocus"); }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
    return s_.unexpected("add_LostFocus");
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override {
    return s_.unexpected("remove_LostFocus");
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                                      EventRegistrationToken*) override {
    return s_.unexpected("add_AcceleratorKeyPressed");
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
    return s_.unexpected("remove_AcceleratorKeyPressed");
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return s_.unexpected("get_ParentWindow"); }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return s_.unexpected("put_ParentWindow"); }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    call("NotifyParentWindowPositionChanged");
    s_.record("moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    call("Close");
    closed_ = true;
    s_.record("close");
    closeNow();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    call("get_CoreWebView2");
    if (!webview) return E_POINTER;
    webview_->AddRef();
    *webview = webview_;
    return S_OK;
  }

 private:
  void call(const char* name) {
    s_.call(name);
    if (closed_) s_.record("closed-call", name);
  }

  Session& s_;
  bool closed_ = false;  // Close was called
  HWND parent_;
  HWND child_ = nullptr;
  WebView* webview_;
};

// Reads the test's commands and delivers them, every 20 ms on the window
// thread, for as long as the controller's window lives.
class CommandReader {
 public:
  CommandReader(Session& s, Controller* c) : s_(s), controller_(c) {
    controller_->AddRef();
    readers()[this] = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
      for (auto& [reader, timer] : readers())
        if (timer == id) return reader->poll();
    });
  }

 private:
  static std::map<CommandReader*, UINT_PTR>& readers() {
    static std::map<CommandReader*, UINT_PTR> r;
    return r;
  }

  void poll() {
    if (busy_) return;  // a handler is still running (a dialog's own loop)
    // Closed, its parent gone, or its browser ended: a web view made anew
    // reads the rest.
    if (!IsWindow(controller_->child()) || s_.browserDead) return finish();
    busy_ = true;
    std::string line;
    while (!s_.browserDead && nextLine(&line)) {
      const size_t sp = line.find(' ');
      const std::string verb = line.substr(0, sp), arg = sp == std::string::npos ? "" : line.substr(sp + 1);
      WebView* w = controller_->webview();
      if (verb == "message" || verb == "nonstring") {
        w->deliver(utf16(arg), verb == "message");
      } else if (verb == "message-from") {
        const size_t at = arg.find(' ');
        w->deliver(utf16(arg.substr(at + 1)), true, utf16(arg.substr(0, at)));
      } else if (verb == "navigate-page" || verb == "navigate-page-script") {
        w->startNavigation(utf16(arg), verb == "navigate-page");
      } else if (verb == "new-window" || verb == "new-window-script") {
        w->requestNewWindow(utf16(arg), verb == "new-window");
      } else if (verb == "download") {
        w->startDownload(utf16(arg));
      } else if (verb == "process-failed") {
        w->failProcess(std::stoi(arg));
      }
    }
    busy_ = false;
  }

  // The next whole line of the command file not yet read by any reader of
  // this process; a line still being written waits for its line feed.
  bool nextLine(std::string* line) {
    FILE* f = s_.commandsPath.empty() ? nullptr : _wfopen(s_.commandsPath.c_str(), L"rb");
    if (!f) return false;
    size_t& offset = offsets()[s_.commandsPath];
    std::fseek(f, long(offset), SEEK_SET);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
      text.append(buf, n);
      if (text.find('\n') != std::string::npos) break;
    }
    std::fclose(f);
    const size_t nl = text.find('\n');
    if (nl == std::string::npos) return false;
    *line = text.substr(0, nl);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    offset += nl + 1;
    return true;
  }

  static std::map<std::wstring, size_t>& offsets() {
    static std::map<std::wstring, size_t> o;
    return o;
  }

  void finish() {
    KillTimer(nullptr, readers()[this]);
    readers().erase(this);
    controller_->Release();
    delete this;
  }

  Session& s_;
  Controller* controller_;
  bool busy_ = false;
};

// The class icons of the host's window as its own process sees them (another
// process cannot read them under Wine): "<large width> <small width>", 0 for none.
std::string classIcon(HWND window) {
  auto width = [](HICON icon) -> int {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bits{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bits, &bits);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return bits.bmWidth;
  };
  return std::to_string(width(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON)))) + " " +
         std::to_string(width(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM))));
}

class Environment final : public Object<Environment, ICoreWebView2Environment> {
 public:
  explicit Environment(Session& s) : s_(s) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    s_.call("CreateCoreWebView2Controller");
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    checkHandler(s_, handler, "CreateCoreWebView2ControllerCompleted");
    s_.record("controller", GetAncestor(parent, GA_ROOT) == parent ? "top-level parent" : "child parent");
    s_.record("classicon", classIcon(GetAncestor(parent, GA_ROOT)));
    handler->AddRef();
    Session& s = s_;
    if (s_.fail == L"hold") {
      s_.record("controller-held");
      holdUntilGone(parent, handler);
      return S_OK;
    }
    later([&s, parent, handler] {
      if (s.fail == L"controller") {
        handler->Invoke(E_FAIL, nullptr);
      } else {
        auto* c = new Controller(s, parent);
        new CommandReader(s, c);
        handler->Invoke(S_OK, c);
        c->Release();
      }
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    return s_.unexpected("CreateWebResourceResponse");
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override {
    return s_.unexpected("get_BrowserVersionString");
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken*) override {
    return s_.unexpected("add_NewBrowserVersionAvailable");
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return s_.unexpected("remove_NewBrowserVersionAvailable");
  }

 private:
  // As the runtime does when the parent goes before the controller is made.
  static void holdUntilGone(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    later([parent, handler] {
      if (IsWindow(parent)) return holdUntilGone(parent, handler);
      handler->Invoke(E_ABORT, nullptr);
      handler->Release();
    });
  }

  Session& s_;
};

}  // namespace

namespace {

// This copy of the stand-in's own path: the tests install copies of it as
// several runtimes and tell them apart by it.
std::wstring ownPath() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ownPath), &self);
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(self, path, MAX_PATH * 4);
  return path;
}

HRESULT startEnvironment(Session* s, PCWSTR userDataFolder, IUnknown* options,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  s->record("environment", userDataFolder ? userDataFolder : L"(null)");
  if (options) s->record("unexpected", "environment options");
  if (!handler) return E_POINTER;
  if (s->fail == L"create") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  checkHandler(*s, handler, "CreateCoreWebView2EnvironmentCompleted");
  handler->AddRef();
  later([s, handler] {
    if (s->fail == L"environment") {
      handler->Invoke(E_FAIL, nullptr);
    } else if (s->fail == L"environment-null") {
      handler->Invoke(S_OK, nullptr);
    } else {
      auto* e = new Environment(*s);
      handler->Invoke(S_OK, e);
      e->Release();
    }
    handler->Release();
  });
  return S_OK;
}

// Where the process's search for a library named without a folder leads.
void probeLibrarySearch(Session* s) {
  const std::wstring name = env(L"SORVEK_FAKE_WV2_PROBE");
  if (name.empty()) return;
  HMODULE m = LoadLibraryW(name.c_str());
  if (!m) return s->record("probe", "none");
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(m, path, MAX_PATH * 4);
  s->record("probe", path);
}

Session* newSession() {
  auto* s = new Session;  // lives as long as the process: objects of it may outlive the next one
  s->logPath = env(L"SORVEK_FAKE_WV2_LOG");
  s->commandsPath = env(L"SORVEK_FAKE_WV2_COMMANDS");
  s->fail = env(L"SORVEK_FAKE_WV2_FAIL");
  s->thread = GetCurrentThreadId();
  watchForNestedLoops();
  probeLibrarySearch(s);
  return s;
}

}  // namespace

extern "C" {

// As Microsoft's loader.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Session* s = newSession();
  s->record("loader", ownPath());
  if (browserExecutableFolder) s->record("unexpected", "a browser folder");
  return startEnvironment(s, userDataFolder, reinterpret_cast<IUnknown*>(options), handler);
}

// As an installed runtime's client DLL.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Session* s = newSession();
  s->record("client", ownPath());
  s->record("internal", std::string("checkRunningInstance=") + (checkRunningInstance ? "1" : "0") +
                            " runtimeType=" + std::to_string(runtimeType));
  return startEnvironment(s, userDataFolder, options, handler);
}

// The fake's objects still alive (environments, controllers, web views,
// settings, message arguments).
__declspec(dllexport) long SorvekFakeLiveObjects() { return liveObjects.load(); }

}  // extern "C"
