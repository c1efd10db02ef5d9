// A stand-in for Microsoft's WebView2Loader.dll, built for the tests only and
// never shipped: Wine has no WebView2. It implements the interfaces the host
// declares (shell/os/win/webview2_abi.h), answers like the runtime does (every
// completion arrives later, through the window thread's messages), and writes
// every call the host makes to a log the test reads. Environment variables:
//   SORVEK_FAKE_WV2_LOG       the log file: one record a line, "KIND TEXT",
//                             UTF-8, with "\\", "\n", "\r" escaped in TEXT
//   SORVEK_FAKE_WV2_COMMANDS  a file the test appends lines to, read every
//                             20 ms on the window thread once the web view
//                             exists: "message TEXT" raises WebMessageReceived
//                             with the string TEXT; "nonstring JSON" with a
//                             value that is not a string
//   SORVEK_FAKE_WV2_FAIL      create: CreateCoreWebView2EnvironmentWithOptions
//                             fails at once (as without a runtime);
//                             environment / environment-null / controller:
//                             the completion reports an error (or S_OK with
//                             no object); settings: a setting is refused;
//                             hold: the controller never comes while the
//                             window exists, and E_ABORT once it is gone
// Records beyond the calls themselves: "unexpected NAME" for a method the host
// is not meant to call, "wrong-thread NAME" for a call from another thread
// than the one that created the environment, "bad-qi WHAT" when a handler's
// QueryInterface breaks the rules. SorvekFakeLiveObjects() counts the fake's
// objects still alive (the host must release every one it holds).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

// What one environment was told, and how it is to behave.
struct Session {
  std::wstring logPath, commandsPath, fail;
  DWORD thread = 0;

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

  // Every call into WebView2 must come from the thread that created it.
  void call(const char* name) {
    if (GetCurrentThreadId() != thread) record("wrong-thread", name);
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
  MessageArgs(Session& s, std::wstring value, bool isString)
      : s_(s), value_(std::move(value)), isString_(isString) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    s_.call("get_Source");
    if (!source) return E_POINTER;
    *source = taskString(L"about:blank");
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
};

class WebView final : public Object<WebView, ICoreWebView2> {
 public:
  explicit WebView(Session& s) : s_(s) {}
  ~WebView() { dropHandlers(); }

  void dropHandlers() {
    for (ICoreWebView2WebMessageReceivedEventHandler* h : handlers_) h->Release();
    handlers_.clear();
  }

  // Raises WebMessageReceived as the page's postMessage would.
  void deliver(const std::wstring& value, bool isString) {
    s_.record(isString ? "message" : "nonstring", value);
    AddRef();  // the host may close the web view meanwhile
    auto* args = new MessageArgs(s_, value, isString);
    // A copy: the host may add or remove handlers meanwhile.
    std::vector<ICoreWebView2WebMessageReceivedEventHandler*> targets = handlers_;
    for (auto* h : targets) h->AddRef();
    for (auto* h : targets) {
      h->Invoke(this, args);
      h->Release();
    }
    args->Release();
    s_.record("handled", value);
    Release();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    s_.call("get_Settings");
    if (!settings) return E_POINTER;
    *settings = new Settings(s_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return s_.unexpected("get_Source"); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    s_.call("Navigate");
    s_.record("navigate", uri ? uri : L"(null)");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    s_.call("NavigateToString");
    s_.record("html", html ? html : L"(null)");
    return S_OK;
  }
#define SORVEK_FAKE_EVENT(name)                                                                         \
  HRESULT STDMETHODCALLTYPE add_##name(ICoreWebView2##name##EventHandler*, EventRegistrationToken*) override { \
    return s_.unexpected("add_" #name);                                                                 \
  }                                                                                                     \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken) override { return s_.unexpected("remove_" #name); }
  SORVEK_FAKE_EVENT(NavigationStarting)
  SORVEK_FAKE_EVENT(ContentLoading)
  SORVEK_FAKE_EVENT(SourceChanged)
  SORVEK_FAKE_EVENT(HistoryChanged)
  SORVEK_FAKE_EVENT(NavigationCompleted)
  SORVEK_FAKE_EVENT(ScriptDialogOpening)
  SORVEK_FAKE_EVENT(PermissionRequested)
  SORVEK_FAKE_EVENT(ProcessFailed)
  SORVEK_FAKE_EVENT(NewWindowRequested)
  SORVEK_FAKE_EVENT(DocumentTitleChanged)
  SORVEK_FAKE_EVENT(ContainsFullScreenElementChanged)
  SORVEK_FAKE_EVENT(WebResourceRequested)
  SORVEK_FAKE_EVENT(WindowCloseRequested)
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
    s_.call("AddScriptToExecuteOnDocumentCreated");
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
    s_.call("ExecuteScript");
    s_.record("execute", script ? script : L"(null)");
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
  HRESULT STDMETHODCALLTYPE Reload() override { return s_.unexpected("Reload"); }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return s_.unexpected("PostWebMessageAsJson"); }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    s_.call("PostWebMessageAsString");
    s_.record("post", text ? text : L"(null)");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    s_.call("add_WebMessageReceived");
    if (!handler || !token) return E_POINTER;
    checkHandler(s_, handler, "WebMessageReceived");
    handler->AddRef();
    handlers_.push_back(handler);
    token->value = INT64(handlers_.size());
    s_.record("handler", "WebMessageReceived");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override {
    return s_.unexpected("remove_WebMessageReceived");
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

 private:
  Session& s_;
  std::vector<ICoreWebView2WebMessageReceivedEventHandler*> handlers_;
};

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
    s_.call("put_IsVisible");
    s_.record("visible", std::to_string(visible));
    if (child_) ShowWindow(child_, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return s_.unexpected("get_Bounds"); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    s_.call("put_Bounds");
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
    s_.call("MoveFocus");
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
    s_.call("NotifyParentWindowPositionChanged");
    s_.record("moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    s_.call("Close");
    s_.record("close");
    closeNow();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    s_.call("get_CoreWebView2");
    if (!webview) return E_POINTER;
    webview_->AddRef();
    *webview = webview_;
    return S_OK;
  }

 private:
  Session& s_;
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
    if (!IsWindow(controller_->child())) return finish();  // closed, or its parent went
    busy_ = true;
    for (const std::string& line : newLines()) {
      const size_t sp = line.find(' ');
      const std::string verb = line.substr(0, sp), arg = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (verb == "message" || verb == "nonstring") controller_->webview()->deliver(utf16(arg), verb == "message");
    }
    busy_ = false;
  }

  std::vector<std::string> newLines() {
    std::vector<std::string> out;
    FILE* f = s_.commandsPath.empty() ? nullptr : _wfopen(s_.commandsPath.c_str(), L"rb");
    if (!f) return out;
    std::fseek(f, long(offset_), SEEK_SET);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string line = text.substr(at, nl - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    offset_ += at;  // a line still being written waits for its line feed
    return out;
  }

  void finish() {
    KillTimer(nullptr, readers()[this]);
    readers().erase(this);
    controller_->Release();
    delete this;
  }

  Session& s_;
  Controller* controller_;
  size_t offset_ = 0;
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

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  auto* s = new Session;  // lives as long as the process: objects of it may outlive the next one
  s->logPath = env(L"SORVEK_FAKE_WV2_LOG");
  s->commandsPath = env(L"SORVEK_FAKE_WV2_COMMANDS");
  s->fail = env(L"SORVEK_FAKE_WV2_FAIL");
  s->thread = GetCurrentThreadId();

  s->record("environment", userDataFolder ? userDataFolder : L"(null)");
  if (browserExecutableFolder) s->record("unexpected", "a browser folder");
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

// The fake's objects still alive (environments, controllers, web views,
// settings, message arguments).
__declspec(dllexport) long SorvekFakeLiveObjects() { return liveObjects.load(); }

}  // extern "C"
