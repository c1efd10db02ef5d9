// The web-view window on Windows: a top-level window of class "webview" with
// Microsoft Edge WebView2 filling its client area. Everything here runs on
// the window thread (the thread that created the window), except dispatch().
// WebView2 calls back on that thread too, through its message loop.
#include "os/window.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/page_codec.h"
#include "base/page_secret.h"
#include "base/texts.h"
#include "os/dispatch_queue.h"
#include "os/page_endpoint.h"
#include "win/errors.h"
#include "win/libraries.h"
#include "win/save_dialog.h"
#include "win/utf16.h"
#include "win/webview2_abi.h"
#include "win/webview2_loader.h"

namespace sorvek::os {
namespace {

using namespace wv2;
using win::toUtf16;
using win::toUtf8;

using win::user32;

void coTaskMemFree(void* p) {
  if (const auto free_ = win::ole32().CoTaskMemFree; p && free_) free_(p);
}

// Holds one reference to a COM object.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter that hands over a reference.
  T** put() {
    reset();
    return &p_;
  }
  // Keeps a borrowed pointer.
  void keep(T* borrowed) {
    if (borrowed) borrowed->AddRef();
    reset();
    p_ = borrowed;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// A handler object of interface I whose Invoke(Args...) calls a function.
// Made with one reference, which the maker gives up after handing it over.
template <class I, class... Args>
class Callback final : public I {
 public:
  explicit Callback(std::function<void(Args...)> fn) : fn_(std::move(fn)) {}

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
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // No exception crosses into WebView2.
    try {
      fn_(args...);
    } catch (...) {
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::function<void(Args...)> fn_;
};

using EnvironmentCompleted =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using MessageReceived = Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = Callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                     ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed =
    Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using DownloadStarting = Callback<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                  ICoreWebView2DownloadStartingEventArgs*>;
using CookiesListed = Callback<ICoreWebView2GetCookiesCompletedHandler, HRESULT, ICoreWebView2CookieList*>;

// A string WebView2 hands out, as UTF-8 ("" when there is none), freed.
template <class Getter>
std::string takeString(Getter get) {
  LPWSTR raw = nullptr;
  const HRESULT hr = get(&raw);
  std::string out = SUCCEEDED(hr) && raw ? toUtf8(std::wstring_view(raw)) : std::string();
  coTaskMemFree(raw);
  return out;
}

// True when the list holds a cookie of this name and value.
bool listsCookie(ICoreWebView2CookieList* list, const std::string& name, const std::string& value) {
  UINT count = 0;
  if (!list || FAILED(list->get_Count(&count))) return false;
  for (UINT i = 0; i < count; ++i) {
    Ref<ICoreWebView2Cookie> cookie;
    if (FAILED(list->GetValueAtIndex(i, cookie.put())) || !cookie) continue;
    if (takeString([&](LPWSTR* out) { return cookie->get_Name(out); }) == name &&
        takeString([&](LPWSTR* out) { return cookie->get_Value(out); }) == value)
      return true;
  }
  return false;
}

// Half of d rounded down, also when d is negative (a display smaller than the window).
int halfDown(int d) { return d >= 0 ? d / 2 : (d - 1) / 2; }

constexpr UINT kDispatchMessage = WM_APP;

using CreateResult = Result<void, WebViewError>;

class WebView2Window final : public WebView {
 public:
  explicit WebView2Window(const WindowOptions& o)
      : options_(o),
        endpoint_({[this](std::function<void()> fn) { dispatch(std::move(fn)); },
                   [this](const std::string& script) { evaluate(script); },
                   {},
                   {}}) {}

  // Shows the window, then sets up WebView2 in it. EngineMissing when the
  // loader or its entry point is missing or refuses at once; the window stays
  // then. SetupFailed when WebView2 reports a failure later.
  CreateResult create(const WindowOptions& o) {
    const win::User32& u = user32();
    if (!u.complete()) return WebViewError{WebViewError::WindowFailed, "user32 is incomplete"};
    thread_ = GetCurrentThreadId();
    debug_ = o.debug;
    className_ = toUtf16(o.className);
    if (!makeWindow(o)) return WebViewError{WebViewError::WindowFailed, win::systemError("CreateWindowExW").text};
    if (CreateResult started = startEnvironment(o); !started) return started;

    // The rest arrives through the thread's messages.
    loop([this] { return webview_ || closed_ || failure_; });
    if (failure_) return WebViewError{WebViewError::SetupFailed, *failure_};
    return {};
  }

  ~WebView2Window() override {
    alive_.reset();
    closeWebView();
    if (hwnd_) {
      // Detached first, so that the window's end does not end the loop.
      user32().SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      user32().DestroyWindow(hwnd_);
    }
    if (classRegistered_) user32().UnregisterClassW(className_.c_str(), GetModuleHandleW(nullptr));
  }

  void dispatch(std::function<void()> fn) override {
    queue_.push(std::move(fn));
    // One message per function. A modal loop (the folder dialog's) discards
    // thread messages; the window's own loop runs what is left, in order,
    // once it has control again (see loop()).
    user32().PostThreadMessageW(thread_, kDispatchMessage, 0, 0);
  }
  void navigate(const std::string& url) override {
    endpoint_.trust(url);
    loadWhenStored(url);
  }
  void evaluate(const std::string& script) override {
    if (webview_) webview_->ExecuteScript(toUtf16(script).c_str(), nullptr);
  }
  bool pageLoaded() override { return endpoint_.pageLoaded(); }
  void setServing(bool serving) override { endpoint_.setServing(serving); }
  void terminate() override { user32().PostQuitMessage(0); }
  void* windowHandle() override { return hwnd_; }

  // Kept by WM_GETMINMAXINFO; the present size stays.
  void setMinimumSize(unsigned width, unsigned height) override { minSize_ = POINT{LONG(width), LONG(height)}; }

  void setHtml(const std::string& html) override {
    ++loads_;  // a navigation still waiting for the store gives way
    waiting_.reset();
    html_ = html;
    showingHtml_ = true;
    showHtml();
  }

  void bind(const std::string& name, std::function<std::string()> fn) override {
    endpoint_.bind(name, std::move(fn));
    stubs_.push_back(bindingStub(name));  // again in a web view made anew
    if (webview_) webview_->AddScriptToExecuteOnDocumentCreated(toUtf16(stubs_.back()).c_str(), nullptr);
  }

  Status run() override {
    if (closed_) return {};  // the window went (while WebView2 was being set up, say)
    loop([this] { return failure_.has_value(); });
    if (failure_) return failure(*failure_);  // the web view was lost for good
    return {};
  }

  void destroy() override {
    if (hwnd_) user32().PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  }

  void present() override {
    if (!hwnd_) return;
    const win::User32& u = user32();
    if (u.IsIconic(hwnd_)) u.ShowWindow(hwnd_, SW_RESTORE);
    u.SetForegroundWindow(hwnd_);
  }

 private:
  // The top-level window of the class, shown before WebView2 starts. False
  // when it cannot be made.
  bool makeWindow(const WindowOptions& o) {
    const win::User32& u = user32();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WebView2Window::windowProc;
    wc.hInstance = instance;
    // Null when the executable has no such icon: the system's default is drawn.
    wc.hIcon = static_cast<HICON>(
        u.LoadImageW(instance, MAKEINTRESOURCEW(o.icon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = u.LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = className_.c_str();
    // Fails harmlessly while an earlier window of the process holds the class.
    classRegistered_ = u.RegisterClassExW(&wc) != 0;

    const int width = o.width ? int(o.width) : 640, height = o.height ? int(o.height) : 480;
    // Centred on the whole primary display, not its work area.
    const int x = halfDown(u.GetSystemMetrics(SM_CXSCREEN) - width);
    const int y = halfDown(u.GetSystemMetrics(SM_CYSCREEN) - height);
    if (!u.CreateWindowExW(0, className_.c_str(), toUtf16(o.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, width,
                           height, nullptr, nullptr, instance, this))
      return false;
    if (o.dark) useDarkFrame();
    u.ShowWindow(hwnd_, SW_SHOW);
    u.UpdateWindow(hwnd_);
    u.SetFocus(hwnd_);
    return true;
  }

  // The desktop's dark mode for the title bar and frame; a system without it
  // keeps the light ones.
  void useDarkFrame() {
    constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
    const BOOL on = TRUE;
    if (const auto setAttribute = win::dwmapi().DwmSetWindowAttribute)
      setAttribute(hwnd_, kUseImmersiveDarkMode, &on, sizeof on);
  }

  // The loading page; its navigation is let through by this flag, since
  // WebView2 does not document the address it reports for it.
  void showHtml() {
    if (!webview_) return;
    htmlPending_ = true;
    webview_->NavigateToString(toUtf16(html_).c_str());
  }

  // Loads url once the web view's store holds the secret's cookie for it,
  // or has refused it, unless a later navigate() or setHtml() comes first.
  // Without a web view (being made anew) the next one loads it.
  void loadWhenStored(std::string url) {
    const uint64_t ticket = ++loads_;
    waiting_ = url;
    if (!webview_) return;
    const std::optional<SecretCookie> cookie = secretCookie(url, options_.secret);
    if (!cookie) return load(ticket, url);
    if (const std::optional<std::string> refused = storeCookie(*cookie, ticket, url)) {
      if (options_.cookieRefused) options_.cookieRefused(*refused);
      load(ticket, url);
    }
  }

  // Puts the cookie into the store, a host-only session cookie, HttpOnly and
  // SameSite=Strict, then asks the store for the address's cookies: once it
  // lists this one, the load goes ahead (from the queue). The store's words
  // when it cannot be done.
  std::optional<std::string> storeCookie(const SecretCookie& c, uint64_t ticket, const std::string& url) {
    Ref<ICoreWebView2_2> webview;
    HRESULT hr = webview_->QueryInterface(ICoreWebView2_2::iid, reinterpret_cast<void**>(webview.put()));
    if (FAILED(hr) || !webview)
      return win::withHresult("the web view has no cookie store", FAILED(hr) ? hr : E_POINTER);
    Ref<ICoreWebView2CookieManager> store;
    hr = webview->get_CookieManager(store.put());
    if (FAILED(hr) || !store) return win::withHresult("the cookie store is not there", FAILED(hr) ? hr : E_POINTER);
    Ref<ICoreWebView2Cookie> cookie;
    hr = store->CreateCookie(toUtf16(c.name).c_str(), toUtf16(c.value).c_str(), toUtf16(c.domain).c_str(),
                             toUtf16(c.path).c_str(), cookie.put());
    if (SUCCEEDED(hr) && !cookie) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = cookie->put_IsHttpOnly(TRUE);
    if (SUCCEEDED(hr)) hr = cookie->put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT);
    if (FAILED(hr)) return win::withHresult("the cookie could not be made", hr);
    hr = store->AddOrUpdateCookie(cookie.get());
    if (FAILED(hr)) return win::withHresult("the store refused the cookie", hr);
    // Microsoft does not say that a load started right after AddOrUpdateCookie
    // carries the cookie; one started once GetCookies lists it does.
    auto* listed = new CookiesListed(whileAlive<HRESULT, ICoreWebView2CookieList*>(
        [this, ticket, url, name = c.name, value = c.value](HRESULT result, ICoreWebView2CookieList* list) {
          std::optional<std::string> refused;
          if (FAILED(result))
            refused = win::withHresult("the store did not list its cookies", result);
          else if (!listsCookie(list, name, value))
            refused = "the store does not list the cookie";
          // Nothing calls into WebView2 from inside its completion handler.
          dispatch([this, ticket, url, refused] { cookieSettled(ticket, url, refused); });
        }));
    hr = store->GetCookies(toUtf16(url).c_str(), listed);
    listed->Release();
    if (FAILED(hr)) return win::withHresult("the store's cookies could not be listed", hr);
    return std::nullopt;
  }

  // The store has answered for the cookie a navigation waits for. A web view
  // closed meanwhile gets nothing more.
  void cookieSettled(uint64_t ticket, const std::string& url, const std::optional<std::string>& refused) {
    if (!webview_) return;
    if (refused && options_.cookieRefused) options_.cookieRefused(*refused);
    load(ticket, url);
  }

  // Loads url unless a later navigation has been asked for meanwhile.
  void load(uint64_t ticket, const std::string& url) {
    if (ticket != loads_ || !webview_) return;
    waiting_.reset();
    page_ = url;
    showingHtml_ = false;
    htmlPending_ = false;  // superseded: the flag lets nothing else through
    webview_->Navigate(toUtf16(url).c_str());
  }

  // Asks for the environment, which arrives later through the messages.
  CreateResult startEnvironment(const WindowOptions& o) {
    auto* done = new EnvironmentCompleted(whileAlive<HRESULT, ICoreWebView2Environment*>(
        [this](HRESULT hr, ICoreWebView2Environment* env) { environmentCreated(hr, env); }));
    CreateResult started = win::startWebView2Environment(o.loaderFolder, o.dataPath, done);
    done->Release();
    return started;
  }

  // A handler's function that does nothing once this object has gone: the
  // runtime may hold a handler and call it later (E_ABORT for a controller
  // whose window went first).
  template <class... Args, class F>
  std::function<void(Args...)> whileAlive(F f) {
    return [alive = std::weak_ptr<char>(alive_), f](Args... args) {
      if (alive.lock()) f(args...);
    };
  }

  // Runs the thread's messages until done() holds after one of them, or the
  // loop is asked to end (WM_QUIT: the window's end, or terminate()).
  void loop(const std::function<bool()>& done) {
    const win::User32& u = user32();
    MSG m;
    while (!done()) {
      // Work whose thread message a modal loop dropped (a dialog's, or the
      // system's while the window is moved or sized) runs as soon as
      // control is back here, in the order it was queued.
      if (!queue_.empty()) {
        queue_.drain();
        continue;
      }
      const BOOL got = u.GetMessageW(&m, nullptr, 0, 0);
      if (got == 0 || got == -1) return;
      if (!m.hwnd && m.message == kDispatchMessage) {
        queue_.drain();
        continue;
      }
      u.TranslateMessage(&m);
      u.DispatchMessageW(&m);
    }
  }


  // A late failure ends the setup (create reports it); the window's own end
  // before WebView2 was ready is no failure (WebView2 reports it as E_ABORT).
  void environmentCreated(HRESULT hr, ICoreWebView2Environment* env) {
    if (closed_ || failure_) return;
    if (FAILED(hr) || !env) return fail("the environment was not created", FAILED(hr) ? hr : E_POINTER);
    auto* done = new ControllerCompleted(whileAlive<HRESULT, ICoreWebView2Controller*>(
        [this](HRESULT result, ICoreWebView2Controller* controller) { controllerCreated(result, controller); }));
    hr = env->CreateCoreWebView2Controller(hwnd_, done);
    done->Release();
    if (FAILED(hr)) fail("the controller was not created", hr);
  }

  void fail(const char* what, HRESULT hr) { failure_ = win::withHresult(what, hr); }

  void controllerCreated(HRESULT hr, ICoreWebView2Controller* controller) {
    if (closed_ || failure_) return;
    if (FAILED(hr) || !controller) return fail("the controller was not created", FAILED(hr) ? hr : E_POINTER);
    Ref<ICoreWebView2> webview;
    hr = controller->get_CoreWebView2(webview.put());
    if (FAILED(hr) || !webview) return fail("the controller has no web view", FAILED(hr) ? hr : E_POINTER);

    // Before the first navigation: settings apply from the next one on.
    Ref<ICoreWebView2Settings> settings;
    hr = webview->get_Settings(settings.put());
    if (SUCCEEDED(hr) && !settings) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = settings->put_AreDefaultContextMenusEnabled(debug_ ? TRUE : FALSE);
    if (SUCCEEDED(hr)) hr = settings->put_AreDevToolsEnabled(debug_ ? TRUE : FALSE);
    if (FAILED(hr)) return fail("its settings could not be applied", hr);

    webview->AddScriptToExecuteOnDocumentCreated(toUtf16(kInvokeShim).c_str(), nullptr);
    listen(webview.get());

    controller_.keep(controller);
    webview_.keep(webview.get());
    ++views_;
    fitToWindow();
    if (focusPending_) focusWebView();
    if (remaking_) {
      // The web view made anew after the browser's end: what the old one
      // had, and what it showed.
      remaking_ = false;
      for (const std::string& stub : stubs_)
        webview_->AddScriptToExecuteOnDocumentCreated(toUtf16(stub).c_str(), nullptr);
      // The old browser's store, session cookies and all, went with it.
      if (waiting_)
        loadWhenStored(*waiting_);
      else if (showingHtml_ || !endpoint_.serving())
        showHtml();
      else if (!page_.empty())
        loadWhenStored(page_);
    }
  }

  // The events of the page: its messages, where it goes, its processes.
  void listen(ICoreWebView2* webview) {
    EventRegistrationToken token{};
    auto* received = new MessageReceived(whileAlive<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { this->received(args); }));
    webview->add_WebMessageReceived(received, &token);
    received->Release();
    auto* starting = new NavigationStarting(whileAlive<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { navigationStarting(args); }));
    webview->add_NavigationStarting(starting, &token);
    starting->Release();
    auto* completed = new NavigationCompleted(
        whileAlive<ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) { navigationCompleted(args); }));
    webview->add_NavigationCompleted(completed, &token);
    completed->Release();
    auto* newWindow = new NewWindowRequested(whileAlive<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { newWindowRequested(args); }));
    webview->add_NewWindowRequested(newWindow, &token);
    newWindow->Release();
    auto* failed = new ProcessFailed(whileAlive<ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { processFailed(args); }));
    webview->add_ProcessFailed(failed, &token);
    failed->Release();
    // A runtime older than ICoreWebView2_4 (before 92) has no download event:
    // nothing can be asked there, and its downloads take WebView2's own way.
    Ref<ICoreWebView2_4> webview4;
    if (SUCCEEDED(webview->QueryInterface(ICoreWebView2_4::iid, reinterpret_cast<void**>(webview4.put()))) &&
        webview4) {
      auto* download = new DownloadStarting(whileAlive<ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) { downloadStarting(args); }));
      webview4->add_DownloadStarting(download, &token);
      download->Release();
    }
  }

  // Nothing is written without the user: a download goes on only when it
  // fetches from the page's origin (a blob of it included) while a run
  // serves it, and then only to where the user says in a save dialog; any
  // other is cancelled before a byte is saved. WebView2 does not say which
  // frame started a download: a frame of the page's own origin counts as
  // the page. The dialog comes from the queue, after the handler has
  // returned (no modal loop inside WebView2's event); the deferral holds the
  // download until the user has answered.
  void downloadStarting(ICoreWebView2DownloadStartingEventArgs* args) {
    Ref<ICoreWebView2DownloadOperation> operation;
    std::string uri;
    if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation)
      uri = takeString([&](LPWSTR* out) { return operation->get_Uri(out); });
    Ref<ICoreWebView2Deferral> deferral;
    if (!endpoint_.mayDownload(uri) || FAILED(args->GetDeferral(deferral.put())) || !deferral) {
      args->put_Cancel(TRUE);
      return;
    }
    // The default path's name is the one WebView2 suggests.
    LPWSTR raw = nullptr;
    std::wstring suggested;
    if (SUCCEEDED(args->get_ResultFilePath(&raw)) && raw) suggested = raw;
    coTaskMemFree(raw);
    args->AddRef();
    deferral->AddRef();
    dispatch([this, args, later = deferral.get(), view = views_, suggested = std::move(suggested)] {
      askWhere(args, later, view, suggested);
      args->Release();
      later->Release();
    });
  }

  // From the queue: the user says where the download goes, or cancels it.
  // A web view closed meanwhile (the window's end, the browser's) took the
  // download with it: nothing more is said to it.
  void askWhere(ICoreWebView2DownloadStartingEventArgs* args, ICoreWebView2Deferral* deferral, uint64_t view,
                const std::wstring& suggested) {
    if (!webview_ || view != views_) return;
    const std::optional<std::wstring> path = win::askSavePath(
        hwnd_, {std::string(kSaveDownloadTitle), std::string(kSaveDownloadAccept), std::string(kPickFolderCancel)},
        suggested);
    if (!webview_ || view != views_) return;
    if (path) {
      args->put_ResultFilePath(path->c_str());  // the dialog asked before replacing a file
      args->put_Handled(TRUE);                  // no download bar of WebView2's own
    } else {
      args->put_Cancel(TRUE);
    }
    deferral->Complete();
  }

  // A text the page posted (window.external.invoke), heard only from the
  // page's origin; WebView2 raises this for top-level documents alone. The
  // endpoint runs the call later, from the queue: no dialog's loop may run
  // inside WebView2's handler.
  void received(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw = nullptr;
    // A value that is not a string is none of the bridge's texts.
    if (FAILED(args->TryGetWebMessageAsString(&raw)) || !raw) {
      coTaskMemFree(raw);
      return;
    }
    std::wstring text = raw;
    coTaskMemFree(raw);
    // Each UTF-16 unit takes at least one byte of UTF-8: longer texts are
    // over the endpoint's limit before they are converted.
    if (text.size() > PageEndpoint::kLongestText) return;
    const std::string source = takeString([&](LPWSTR* out) { return args->get_Source(out); });
    std::string utf8 = toUtf8(text);
    endpoint_.received(std::move(utf8), source, [this, text = std::move(text)] {
      if (webview_) webview_->PostWebMessageAsString(text.c_str());
    });
  }

  // The main frame goes only to the loading page and the page's origin
  // (frames raise another event and load what they like). Anything else is
  // cancelled; another site goes to the browser when the user asked for it.
  void navigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    const std::string uri = takeString([&](LPWSTR* out) { return args->get_Uri(out); });
    UINT64 id = 0;
    const bool known = SUCCEEDED(args->get_NavigationId(&id));
    if (htmlPending_) {
      htmlPending_ = false;
      endpoint_.newDocument();
      if (known) navigations_[id] = "";  // the loading page, of no origin
      return;
    }
    // A click or a key of the user's (a server redirect keeps it); a
    // script's navigation alone goes nowhere else.
    BOOL user = FALSE;
    if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
    const PageEndpoint::Goes goes = endpoint_.destination(uri, false, user != FALSE);
    if (goes == PageEndpoint::Goes::Load) {
      endpoint_.newDocument();
      page_ = uri;  // where a web view made anew goes back to
      showingHtml_ = false;
      if (known) navigations_[id] = uri;  // a redirect keeps the id and takes the last address
      return;
    }
    args->put_Cancel(TRUE);
    follow(goes, uri);
  }

  // How a navigation let through above ended. A failed one at the page's
  // origin is never left as WebView2's error page: the loading page comes
  // back until the next navigation. A cancel means a later navigation took
  // its place; every other failure means no page of the server came.
  void navigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) return;
    const auto it = navigations_.find(id);
    if (it == navigations_.end()) return;  // cancelled here, or of a web view before
    const std::string uri = std::move(it->second);
    navigations_.erase(it);
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (FAILED(args->get_IsSuccess(&success))) success = FALSE;
    if (!success && FAILED(args->get_WebErrorStatus(&status))) status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    using End = PageEndpoint::LoadEnd;
    End how = End::Failed;
    if (success)
      how = End::Loaded;
    else if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)
      how = End::Superseded;
    if (endpoint_.loadEnded(uri, how)) {
      showingHtml_ = true;
      showHtml();
    }
  }

  // window.open, links with a target: never a window of WebView2's own
  // (WebView2 has no popup blocker; the endpoint's rule is one).
  void newWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    BOOL user = FALSE;
    if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
    const std::string uri = takeString([&](LPWSTR* out) { return args->get_Uri(out); });
    follow(endpoint_.destination(uri, true, user), uri);
  }

  // An address for the desktop's browser goes there from the queue (the
  // handler returns first).
  void follow(PageEndpoint::Goes goes, const std::string& uri) {
    if (goes != PageEndpoint::Goes::Browser || !options_.openExternal) return;
    dispatch([open = options_.openExternal, uri] { open(uri); });
  }

  // The page's renderer died: the page is loaded again. The browser died:
  // the web view goes with it, and is made anew in the same window, or run()
  // ends with the failure. Either way from the queue, after the handler.
  void processFailed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      endpoint_.processEnded(PageProcess::Content, options_.pageProcessEnded, [this](bool again) {
        if (again) reloadPage();
      });
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // Nothing reaches the dead web view from here on; it is closed from
      // the queue.
      lost_.keep(controller_.get());
      controller_.reset();
      webview_.reset();
      navigations_.clear();  // a web view made anew counts its own
      endpoint_.processEnded(PageProcess::Browser, options_.pageProcessEnded, [this](bool again) {
        lost_->Close();
        lost_.reset();
        if (again)
          remakeWebView();
        else
          failure_ = "the browser process ended";
      });
    }
  }

  void reloadPage() {
    if (!webview_) return;
    // Without a run serving the page's port, whatever holds it would answer.
    if (showingHtml_ || !endpoint_.serving())
      showHtml();
    else
      webview_->Reload();
  }

  // A new environment and controller in the same window, as Microsoft's
  // sample does after the browser's end; it arrives through the messages.
  void remakeWebView() {
    if (closed_) return;
    remaking_ = true;
    focusPending_ = active_;  // the new one takes the focus the old one had
    if (CreateResult started = startEnvironment(options_); !started) failure_ = started.error().what;
  }

  void fitToWindow() {
    if (!controller_ || !hwnd_) return;
    RECT r{};
    user32().GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
  }

  void focusWebView() {
    focusPending_ = !controller_;  // moved in once WebView2 is ready
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // Closing the controller before its parent goes is WebView2's orderly end.
  // Both references go with it, as in Microsoft's samples: a closed web view's
  // methods only fail, and work still queued (a page call's answer when the
  // window was closed while the folder chooser was open) must find nothing.
  void closeWebView() {
    if (controller_) controller_->Close();
    controller_.reset();
    webview_.reset();
  }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    const win::User32& u = user32();
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<WebView2Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      self->hwnd_ = hwnd;
      u.SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WebView2Window*>(u.GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return u.DefWindowProcW(hwnd, msg, wp, lp);
    // No exception crosses into the system's dispatch.
    try {
      return self->handle(msg, wp, lp);
    } catch (...) {
      return u.DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    const win::User32& u = user32();
    const HWND hwnd = hwnd_;
    switch (msg) {
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        if (minSize_) info->ptMinTrackSize = *minSize_;
        return 0;
      }
      case WM_ACTIVATE: {
        // The default handling gives the focus to this window; then it moves on.
        const LRESULT r = u.DefWindowProcW(hwnd, msg, wp, lp);
        active_ = LOWORD(wp) != WA_INACTIVE;
        if (active_)
          focusWebView();
        else
          focusPending_ = false;
        return r;
      }
      case WM_NCLBUTTONDOWN:
        // A press on the frame or title bar takes the focus out of the page.
        u.SetFocus(hwnd);
        break;
      case WM_SIZE:
        if (controller_) {
          // A minimised window's web view stops drawing, as WebView2 asks.
          const bool visible = wp != SIZE_MINIMIZED;
          if (visible != visible_) {
            visible_ = visible;
            controller_->put_IsVisible(visible ? TRUE : FALSE);
          }
          fitToWindow();
        }
        break;
      case WM_MOVE:
      case WM_MOVING:
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        break;
      case WM_CLOSE:
        // At once, without asking; WM_DESTROY ends the loop.
        closed_ = true;
        closeWebView();
        u.DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        closed_ = true;
        closeWebView();
        u.PostQuitMessage(0);
        return 0;
      case WM_NCDESTROY:
        u.SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        break;
    }
    return u.DefWindowProcW(hwnd, msg, wp, lp);
  }

  const WindowOptions options_;
  HWND hwnd_ = nullptr;
  DWORD thread_ = 0;
  bool debug_ = false;
  bool focusPending_ = false;
  bool active_ = false;  // the window is the active one
  bool visible_ = true;
  bool closed_ = false;     // the window has been closed
  bool classRegistered_ = false;
  std::optional<POINT> minSize_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> webview_;
  Ref<ICoreWebView2Controller> lost_;  // the controller whose browser ended, until it is closed
  std::wstring className_;
  std::optional<std::string> failure_;  // WebView2 failed while being set up, or was lost for good
  std::string html_;                    // the loading page
  std::string page_;                    // the page's current address
  uint64_t views_ = 0;                  // counts the web views made: a download belongs to one
  uint64_t loads_ = 0;                  // counts navigate() and setHtml(): only the latest navigate() loads
  std::optional<std::string> waiting_;  // the address whose load waits for the store
  bool showingHtml_ = false;            // the loading page, rather than page_, is what the window shows
  bool htmlPending_ = false;            // the loading page's navigation is yet to start
  bool remaking_ = false;               // the web view is being made anew
  std::map<UINT64, std::string> navigations_;  // under way, by id: the address ("" the loading page)
  std::vector<std::string> stubs_;      // the bound names' scripts
  DispatchQueue queue_;
  PageEndpoint endpoint_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace

// When the user closes the window while WebView2 is still being set up, the
// window is gone before the web view exists. create still gives the window:
// its run() returns at once (the window's end has already asked the loop to
// end), every page operation does nothing, and the start-up sequence goes on
// to stop the server and end with status 0, as after any other close.
Result<std::unique_ptr<WebView>, WebViewError> createWebView(const WindowOptions& options) {
  auto w = std::make_unique<WebView2Window>(options);
  CreateResult created = w->create(options);
  if (created) return std::unique_ptr<WebView>(std::move(w));
  // Kept for the rest of the process: the empty window stays on screen, and
  // a loader that refused may still hold the handler that points here.
  (void)w.release();
  return created.error();
}

}  // namespace sorvek::os
