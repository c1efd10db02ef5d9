// The WebView2 host in this process, against the stand-in loader that sits
// next to this test program: the window, its size limits, the web view
// following it, focus, the dispatch queue, the secret's cookie before each
// load, and the window closed early.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/paths.h"
#include "base/page_codec.h"
#include "base/page_secret.h"
#include "base/texts.h"
#include "os/desktop.h"
#include "os/page_endpoint.h"
#include "os/window.h"
#include "win/utf16.h"
#include "dialog_driver_client.h"
#include "window_testkit.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace sorvek::os;
using namespace std::chrono_literals;

namespace {

// The secret the window presents, as the shell's always has one.
const std::string kSecret = secretText(std::string(kSecretBytes, '\x3c'));

long fakeLiveObjects() {
  HMODULE fake = GetModuleHandleW(L"WebView2Loader.dll");
  auto count = fake ? reinterpret_cast<long (*)()>(reinterpret_cast<void*>(GetProcAddress(fake, "SorvekFakeLiveObjects")))
                    : nullptr;
  return count ? count() : 0;
}

// A TCP socket on 127.0.0.1: listening (a server takes connections on its
// port) or only bound (its port refuses them). port 0 picks a free one.
class LoopbackSocket {
 public:
  LoopbackSocket(u_short port, bool listening) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    if (bind(s_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(s_, reinterpret_cast<sockaddr*>(&at), &size) == 0)
      port_ = ntohs(at.sin_port);
    if (listening) listen(s_, SOMAXCONN);
  }
  ~LoopbackSocket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    if (started_) WSACleanup();
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  // "http://127.0.0.1:PORT/", or "" when the socket could not be bound.
  std::string url() const { return port_ ? "http://127.0.0.1:" + std::to_string(port_) + "/" : ""; }
  u_short port() const { return port_; }

 private:
  bool started_ = false;
  SOCKET s_ = INVALID_SOCKET;
  u_short port_ = 0;
};

// The records of the cookie store and of what the window loads, in order.
std::vector<Record> storeAndLoads(const std::vector<Record>& rs) {
  std::vector<Record> out;
  for (const Record& r : rs)
    if (r.kind.rfind("cookie.", 0) == 0 || r.kind == "navigate" || r.kind == "html") out.push_back(r);
  return out;
}

// The windows of class "webview" on this thread.
std::vector<HWND> threadWebviewWindows() {
  std::vector<HWND> out;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM p) {
        if (classOf(w) == L"webview") reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// The window, or none when it could not be set up.
std::unique_ptr<WebView> createOrNull(const WindowOptions& o) {
  auto created = os::createWebView(o);
  return created ? std::move(*created) : nullptr;
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)os::initWindowThread();
    log_ = tmp_.path() / "webview2.log";
    commands_ = tmp_.path() / "commands.txt";
    setEnv(kFakeLogVar, u8(log_).c_str());
    setEnv(kFakeCommandsVar, u8(commands_).c_str());
    unsetEnv(kFakeFailVar);
  }

  // The stand-in loads a page on 127.0.0.1 only where its port takes a
  // connection, as WebView2 does: the tests' page port has a listener, as
  // the server would be. (Bound elsewhere already, the port listens anyway.)
  static void SetUpTestSuite() { pageServer_ = new LoopbackSocket(8777, true); }
  static void TearDownTestSuite() {
    delete pageServer_;
    pageServer_ = nullptr;
  }
  static inline LoopbackSocket* pageServer_ = nullptr;

  void TearDown() override {
    view_.reset();
    // The stand-in's objects go with the host's references; its command
    // reader lets go at its next tick.
    EXPECT_TRUE(pumpUntil([] { return fakeLiveObjects() == 0; }, 5s)) << fakeLiveObjects() << " left";
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    EXPECT_EQ(violations(records()), std::vector<Record>{});
    EXPECT_EQ(refusals_, std::vector<std::string>{}) << "the store refused the cookie";
    unsetEnv(kFakeLogVar);
    unsetEnv(kFakeCommandsVar);
    unsetEnv(kFakeFailVar);
  }

  WindowOptions options() {
    WindowOptions o;
    o.secret = kSecret;
    o.cookieRefused = [this](const std::string& what) { refusals_.push_back(what); };
    o.dataPath = u8(tmp_.path() / "webview");
    o.title = "Sorvek 音乐";
    o.className = "webview";
    o.loaderFolder = resolveRoot();  // the stand-in loader is built beside the tests
    o.width = 1180;
    o.height = 780;
    return o;
  }

  // A window with its web view ready.
  void create(const WindowOptions& o) {
    view_ = createOrNull(o);
    ASSERT_TRUE(view_);
    hwnd_ = static_cast<HWND>(view_->windowHandle());
    ASSERT_TRUE(IsWindow(hwnd_));
  }

  // Runs the window's loop until something calls terminate(); a loop that
  // does not end in time is closed and counts as a failure.
  Status runBounded(std::chrono::seconds limit = 20s) {
    std::mutex mu;
    std::condition_variable cv;
    bool over = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(mu);
      if (!cv.wait_for(lock, limit, [&] { return over; })) {
        ADD_FAILURE() << "the loop did not end in time";
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      }
    });
    Status ran = view_->run();
    {
      std::lock_guard<std::mutex> lock(mu);
      over = true;
    }
    cv.notify_one();
    guard.join();
    return ran;
  }

  // Runs the window's loop until cond holds (looked at from another
  // thread), then ends it from the queue.
  void runUntil(const std::function<bool()>& cond, std::chrono::seconds limit = 20s) {
    std::atomic<bool> met{false};
    std::thread stop([&] {
      met = eventually(cond, limit);
      view_->dispatch([this] { view_->terminate(); });
    });
    const Status ran = runBounded(limit + 5s);
    stop.join();
    EXPECT_TRUE(met) << "the condition never held";
    EXPECT_TRUE(ran) << ran.error().text;
  }
  bool recorded(const std::string& kind, const std::string& text) const {
    return indexOf(records(), kind, text) != kNone;
  }
  // The records from this position on (a later window's, say).
  std::vector<Record> recordsFrom(size_t from) const {
    std::vector<Record> rs = records();
    return std::vector<Record>(rs.begin() + long(std::min(from, rs.size())), rs.end());
  }
  // A command line for the stand-in, as the page would cause it.
  void page(const std::string& command) { appendLine(commands_, command); }

  // Options with the application's side recorded: the addresses handed to
  // the browser, and the process ends reported (answered with `recover`).
  WindowOptions recordingOptions() {
    WindowOptions o = options();
    o.openExternal = [this](const std::string& url) {
      pumpBriefly();  // as ShellExecute may: no harm outside WebView2's events
      opened_.push_back(url);
    };
    o.pageProcessEnded = [this](PageProcess which) {
      pumpBriefly();
      ended_.push_back(which);
      ++endings_;
      return recover_.load();
    };
    return o;
  }
  static void pumpBriefly() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE) && m.message != WM_APP && m.message != WM_QUIT &&
           PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  // Runs the thread's messages as a dialog's own loop does, the waiting ones
  // at least, until done() holds (10 s at most). A WM_QUIT it takes is
  // handed on to the loop outside.
  static void dialogLoop(const std::function<bool()>& done) {
    bool quit = false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
          quit = true;
          continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      if (done() || std::chrono::steady_clock::now() > end) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    if (quit) PostQuitMessage(0);
  }

  std::vector<Record> records() const { return readRecords(log_); }
  HWND child() const { return FindWindowExW(hwnd_, nullptr, L"SorvekFakeWebView", nullptr); }

  TempDir tmp_{"sorvek-host"};
  fs::path log_, commands_;
  std::unique_ptr<WebView> view_;
  std::vector<std::string> opened_;  // window thread only
  std::vector<std::string> refusals_;  // what cookieRefused was told; window thread only
  std::vector<PageProcess> ended_;
  std::atomic<int> endings_{0};  // ended_.size(), for another thread to look at
  std::atomic<bool> recover_{true};
  HWND hwnd_ = nullptr;
};

}  // namespace

TEST_F(Host, WindowIsATopLevelWebviewCentredOnTheWholeDisplay) {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    unsigned width, height;
    int outerWidth, outerHeight;  // 0: larger than the display, the system may trim it
  } cases[] = {
      {1180, 780, 1180, 780},
      {0, 0, 640, 480},
      {unsigned(cx + 101), unsigned(cy + 51), 0, 0},  // starts above and left of the display
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    WindowOptions o = options();
    o.width = c.width;
    o.height = c.height;
    create(o);
    EXPECT_EQ(classOf(hwnd_), L"webview");
    EXPECT_EQ(textOf(hwnd_), os::win::toUtf16(o.title));
    const LONG style = GetWindowLongW(hwnd_, GWL_STYLE);
    EXPECT_EQ(style & LONG(WS_OVERLAPPEDWINDOW), LONG(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(style & LONG(WS_CHILD | WS_POPUP), 0);
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_EQ(GetAncestor(hwnd_, GA_PARENT), GetDesktopWindow());
    EXPECT_EQ(GetWindow(hwnd_, GW_OWNER), nullptr);
    EXPECT_EQ(GetMenu(hwnd_), nullptr);

    const int width = c.outerWidth ? c.outerWidth : int(c.width);
    const int height = c.outerHeight ? c.outerHeight : int(c.height);
    const RECT r = windowRect(hwnd_);
    EXPECT_EQ(r.left, floorHalf(cx - width));
    EXPECT_EQ(r.top, floorHalf(cy - height));
    if (c.outerWidth) {
      EXPECT_EQ(r.right - r.left, c.outerWidth);
      EXPECT_EQ(r.bottom - r.top, c.outerHeight);
    }
    view_.reset();
    EXPECT_FALSE(IsWindow(hwnd_));
  }
}

TEST_F(Host, ClassIconIsTheIconResourceAtDefaultSizeAndAMissingOneIsNoFailure) {
  for (unsigned icon : {1u, 77u}) {  // this program holds icon 1, as the shell does
    SCOPED_TRACE(icon);
    WindowOptions o = options();
    o.icon = icon;
    create(o);
    const auto big = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd_, GCLP_HICON));
    const auto small = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd_, GCLP_HICONSM));
    if (icon == 1) {
      ASSERT_NE(big, nullptr);
      EXPECT_EQ(small, big);
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(big, &info));
      BITMAP bits{};
      GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bits, &bits);
      EXPECT_EQ(bits.bmWidth, GetSystemMetrics(SM_CXICON));
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
    } else {
      EXPECT_EQ(big, nullptr);
      EXPECT_EQ(small, nullptr);
    }
    view_.reset();
  }
}

TEST_F(Host, TheMinimumSizeBoundsWhatTheUserCanDo) {
  create(options());
  view_->setMinimumSize(980, 620);
  RECT r = windowRect(hwnd_);
  EXPECT_EQ(r.right - r.left, 1180) << "a minimum leaves the present size";
  EXPECT_EQ(r.bottom - r.top, 780);
  MINMAXINFO info{};
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 980);
  EXPECT_EQ(info.ptMinTrackSize.y, 620);

  SetWindowPos(hwnd_, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  r = windowRect(hwnd_);
  EXPECT_EQ(r.right - r.left, 980);
  EXPECT_EQ(r.bottom - r.top, 620);
  ShowWindow(hwnd_, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(hwnd_)) << "still maximisable";
  ShowWindow(hwnd_, SW_RESTORE);
}

TEST_F(Host, WebViewFillsTheClientAreaAndFollowsTheWindow) {
  create(options());
  auto lastBounds = [&] {
    std::vector<std::string> all = textsOf(records(), "bounds");
    return all.empty() ? std::string() : all.back();
  };
  auto childRect = [&] {
    RECT r = windowRect(child());
    MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  EXPECT_EQ(lastBounds(), boundsText(clientRect(hwnd_)));
  EXPECT_EQ(boundsText(childRect()), boundsText(clientRect(hwnd_)));

  SetWindowPos(hwnd_, nullptr, 0, 0, 900, 650, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(lastBounds(), boundsText(clientRect(hwnd_)));
  EXPECT_EQ(boundsText(childRect()), boundsText(clientRect(hwnd_)));

  ShowWindow(hwnd_, SW_MINIMIZE);
  ShowWindow(hwnd_, SW_RESTORE);
  EXPECT_EQ(textsOf(records(), "visible"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(lastBounds(), boundsText(clientRect(hwnd_)));

  const size_t movesBefore = textsOf(records(), "moved").size();
  SetWindowPos(hwnd_, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_GT(textsOf(records(), "moved").size(), movesBefore);
}

TEST_F(Host, FocusMovesIntoThePageWhenTheWindowIsActivated) {
  create(options());
  auto focusMoves = [&] { return textsOf(records(), "focus").size(); };
  // At start-up the window is activated before WebView2 is ready: the
  // focus moves in once it is.
  EXPECT_EQ(GetActiveWindow(), hwnd_);
  EXPECT_EQ(focusMoves(), 1u);
  EXPECT_EQ(GetFocus(), child());
  EXPECT_EQ(textsOf(records(), "focus").back(), "0");  // PROGRAMMATIC

  // A press on the frame takes the focus out of the page.
  SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTNOWHERE, 0);
  EXPECT_EQ(GetFocus(), hwnd_);

  SendMessageW(hwnd_, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(focusMoves(), 1u);
  SendMessageW(hwnd_, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(focusMoves(), 2u);
  EXPECT_EQ(GetFocus(), child());
}

TEST_F(Host, DispatchRunsEveryFunctionOnTheWindowThreadInTheOrderQueued) {
  create(options());
  const DWORD windowThread = GetCurrentThreadId();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> ran(kThreads);  // touched on the window thread only
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        view_->dispatch([&, t, i] {
          if (GetCurrentThreadId() != windowThread) ++elsewhere;
          ran[t].push_back(i);
        });
    });
  std::thread last([&] {
    for (auto& t : threads) t.join();
    view_->dispatch([&] { view_->terminate(); });
  });
  EXPECT_TRUE(runBounded());
  last.join();
  EXPECT_EQ(elsewhere, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ran[t].size(), size_t(kEach)) << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(ran[t][i], i) << t;
  }
}

TEST_F(Host, TheBoundFunctionRunsAfterTheMessageEventAndWorkQueuedMeanwhileBeforeItsAnswer) {
  create(options());
  const std::string app = "http://127.0.0.1:8777/";
  view_->navigate(app);
  bool eventOver = false;
  view_->bind("probe", [&] {
    // WebView2's event has returned before the call runs.
    eventOver = recorded("handled", R"({"id":7,"method":"probe","params":[]})");
    std::thread([&] {
      view_->dispatch([&] { view_->evaluate("first()"); });
      view_->dispatch([&] { view_->evaluate("second()"); });
    }).join();
    // A dialog's own loop: it hands every message to DispatchMessage, which
    // drops thread messages.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    return std::string("a path");
  });
  const std::string request = R"({"id":7,"method":"probe","params":[]})";
  const std::string answer = resolveScript(7, jsonString("a path"));
  runUntil([&] { return recorded("completed", app); });
  page("message " + request);
  runUntil([&] { return recorded("execute", answer); });
  EXPECT_TRUE(eventOver);

  const std::vector<Record> rs = records();
  const size_t message = indexOf(rs, "message", request);
  ASSERT_NE(message, kNone);
  const std::vector<Record> after(rs.begin() + long(message), rs.end());
  const std::vector<Record> expected = {
      {"message", request},   {"handled", request},    {"post", request},
      {"execute", "first()"}, {"execute", "second()"}, {"execute", answer},
  };
  EXPECT_EQ(after, expected);
}

TEST_F(Host, OnlyThePagesOwnTopLevelDocumentIsHeard) {
  create(options());
  int calls = 0;
  view_->bind("sorvekPickFolder", [&] {
    ++calls;
    return std::string("x");
  });
  const std::string app = "http://127.0.0.1:8777/";
  auto call = [](int id) { return R"({"id":)" + std::to_string(id) + R"(,"method":"sorvekPickFolder","params":[]})"; };
  std::string huge = call(5);
  huge.insert(1, PageEndpoint::kLongestText, ' ');

  // The loading page is no page of the server's.
  view_->setHtml("<p>loading</p>");
  runUntil([&] { return recorded("navigated", "about:blank"); });
  page("message " + call(1));
  runUntil([&] { return recorded("handled", call(1)); });
  view_->navigate(app);
  runUntil([&] { return recorded("navigated", app); });
  page("message-from http://127.0.0.1:9999/ " + call(2));
  page("message-from https://127.0.0.1:8777/ " + call(3));
  page("message-from about:blank " + call(4));
  page("message " + huge);
  page("message " + call(6));
  runUntil([&] { return recorded("execute", resolveScript(6, jsonString("x"))); });

  EXPECT_EQ(calls, 1);
  EXPECT_EQ(textsOf(records(), "post"), std::vector<std::string>{call(6)});
  EXPECT_EQ(textsOf(records(), "execute"), std::vector<std::string>{resolveScript(6, jsonString("x"))});
}

// Each case in a window of its own, so that the browser's limit counts
// nothing of the cases before. A navigation of the main frame the page starts
// and a new window it asks for, each on a click or by a script alone: only
// what the user asked for reaches the browser, and the window stays on the
// page.
TEST_F(Host, TheMainFrameShowsThePageAloneAndOtherSitesGoToTheBrowserOnlyWhenTheUserAsked) {
  const std::string app = "http://127.0.0.1:8777/";
  enum Ends { Navigated, Cancelled, Handled };
  struct Case {
    const char* command;
    std::string uri;
    Ends ends;
    bool toBrowser;
  } cases[] = {
      {"navigate-page", "https://accounts.example.com/sign-in", Cancelled, true},
      {"navigate-page-script", "https://accounts.example.com/scripted", Cancelled, false},
      {"new-window", "https://example.com/clicked", Handled, true},
      {"new-window-script", "https://example.com/scripted", Handled, false},
      {"navigate-page", "http://127.0.0.1:8778/", Cancelled, true},  // another port is another site
      {"navigate-page-script", "http://127.0.0.1:8778/", Cancelled, false},
      {"navigate-page", "mailto:someone@example.com", Cancelled, false},  // not for the browser
      {"new-window", "http://127.0.0.1:8777/help", Handled, true},  // never a second window
      {"new-window-script", "http://127.0.0.1:8777/help", Handled, false},
      {"new-window", "about:blank", Handled, false},
      {"navigate-page", "http://127.0.0.1:8777/library?x=1", Navigated, false},
      {"navigate-page-script", "http://127.0.0.1:8777/library?x=2", Navigated, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.uri);
    opened_.clear();
    create(recordingOptions());
    const size_t from = records().size();
    view_->setHtml("<p>loading</p>");
    runUntil([&] { return indexOf(recordsFrom(from), "navigated", "about:blank") != kNone; });
    view_->navigate(app);
    runUntil([&] { return indexOf(recordsFrom(from), "navigated", app) != kNone; });

    page(std::string(c.command) + " " + c.uri);
    const std::string last = app + "last" + std::to_string(++n);  // comes after the case's event
    page("navigate-page-script " + last);
    runUntil([&] { return indexOf(recordsFrom(from), "navigated", last) != kNone; });

    const std::vector<Record> rs = recordsFrom(from);
    const std::vector<std::string> one{c.uri}, none;
    EXPECT_EQ(textsOf(rs, "cancelled"), c.ends == Cancelled ? one : none);
    EXPECT_EQ(textsOf(rs, "new-window-handled"), c.ends == Handled ? one : none);
    EXPECT_EQ(textsOf(rs, "popup"), none);
    EXPECT_EQ(textsOf(rs, "navigated"),
              c.ends == Navigated ? (std::vector<std::string>{"about:blank", app, c.uri, last})
                                  : (std::vector<std::string>{"about:blank", app, last}));
    EXPECT_EQ(opened_, c.toBrowser ? one : none);
    EXPECT_EQ(violations(rs), std::vector<Record>{});
    view_.reset();
  }
}

// At most three addresses a minute go to the browser, whichever way the user
// asked; what a script asks for alone counts for nothing.
TEST_F(Host, AFourthAddressForTheBrowserWithinAMinuteIsDropped) {
  create(recordingOptions());
  const std::string app = "http://127.0.0.1:8777/";
  view_->navigate(app);
  runUntil([&] { return recorded("navigated", app); });

  page("navigate-page https://one.example/");
  page("navigate-page-script https://scripted.example/a");
  page("new-window https://two.example/");
  page("new-window-script https://scripted.example/b");
  page("navigate-page https://three.example/");
  page("new-window https://four.example/");
  page("navigate-page https://five.example/");
  page("navigate-page-script " + app + "last");
  runUntil([&] { return recorded("navigated", app + "last"); });

  EXPECT_EQ(opened_, (std::vector<std::string>{"https://one.example/", "https://two.example/",
                                                "https://three.example/"}));
  EXPECT_EQ(textsOf(records(), "cancelled"),
            (std::vector<std::string>{"https://one.example/", "https://scripted.example/a",
                                      "https://three.example/", "https://five.example/"}));
  EXPECT_EQ(violations(records()), std::vector<Record>{});
}

// A download goes on only from the page's origin (a blob of it included)
// while a run serves it, and only to where the user says in the save dialog,
// shown after the event (its deferral held meanwhile); the rest is cancelled
// in the event, with no dialog.
TEST_F(Host, ADownloadIsAskedForOnlyFromThePagesOriginAndGoesWhereTheUserSays) {
  const std::string app = "http://127.0.0.1:8777/";
  const fs::path chosen = tmp_.path() / "saved 歌.mp3";
  struct Case {
    std::string uri;
    bool serving;
    std::string answer;  // the dialog's: "" none shown, "cancel", or a path
  } cases[] = {
      {"https://example.com/song.mp3", true, ""},
      {"data:audio/mpeg;base64,AAAA", true, ""},
      {"http://127.0.0.1:8778/song.mp3", true, ""},  // another port is another site
      {"blob:https://example.com/4a5b", true, ""},
      {"blob:null/4a5b", true, ""},
      {app + "export/song.mp3", false, ""},  // no run serves the port
      {app + "export/song.mp3", true, "cancel"},
      {"blob:" + app + "4a5b-6c7d", true, u8(chosen)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri + (c.serving ? "" : " (not serving)") + " " + c.answer);
    create(options());
    const size_t from = records().size();
    view_->navigate(app);
    runUntil([&] { return indexOf(recordsFrom(from), "navigated", app) != kNone; });
    if (!c.serving) view_->setServing(false);

    std::unique_ptr<DialogDriver> driver;
    if (!c.answer.empty()) driver = std::make_unique<DialogDriver>(std::vector<std::string>{"save", c.answer, "30000"});
    page("download " + c.uri);
    runUntil([&] {
      const std::vector<Record> rs = recordsFrom(from);
      return indexOf(rs, "download-cancelled", c.uri) != kNone || indexOf(rs, "download-saved") != kNone ||
             indexOf(rs, "download-default") != kNone;
    });
    const std::vector<Record> rs = recordsFrom(from);
    EXPECT_EQ(violations(rs), std::vector<Record>{});
    if (c.answer.empty()) {
      EXPECT_EQ(textsOf(rs, "download-cancelled"), std::vector<std::string>{c.uri});
      EXPECT_EQ(indexOf(rs, "download.deferral"), kNone) << "decided in the event";
    } else {
      const DriverResult r = driver->finish();
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.value("caption"), std::string(kSaveDownloadTitle));
      EXPECT_EQ(r.value("ok"), std::string(kSaveDownloadAccept));
      EXPECT_EQ(r.value("cancel"), std::string(kPickFolderCancel));
      EXPECT_EQ(r.value("owner"), std::to_string(reinterpret_cast<uintptr_t>(hwnd_)));
      EXPECT_NE(indexOf(rs, "download.deferral"), kNone);
      EXPECT_EQ(textsOf(rs, "download.complete").size(), 1u);
      if (c.answer == "cancel") {
        EXPECT_EQ(textsOf(rs, "download-cancelled"), std::vector<std::string>{c.uri});
      } else {
        EXPECT_EQ(textsOf(rs, "download-saved"), std::vector<std::string>{c.uri + " " + c.answer});
        EXPECT_EQ(textsOf(rs, "download.cancel"), std::vector<std::string>{});
      }
    }
    view_.reset();
    EXPECT_EQ(violations(recordsFrom(from)), std::vector<Record>{}) << "nothing owed at the end";
  }
}

TEST_F(Host, ARefusedLoadBringsBackTheLoadingPageAndOnlyALoadedPageCounts) {
  create(options());
  const LoopbackSocket nothingListens(0, false);
  const std::string refused = nothingListens.url();
  const std::string app = "http://127.0.0.1:8777/";
  ASSERT_FALSE(refused.empty());
  view_->setHtml("<p>loading</p>");
  runUntil([&] { return recorded("completed", "about:blank"); });
  EXPECT_FALSE(view_->pageLoaded()) << "the loading page is no page of the server's";

  // The server is gone before the page loads: WebView2 would show its error
  // page; the loading page comes back instead.
  view_->navigate(refused);
  auto loadingPages = [&] {
    const std::vector<std::string> done = textsOf(records(), "completed");
    return std::count(done.begin(), done.end(), "about:blank");
  };
  runUntil([&] { return loadingPages() == 2; });
  EXPECT_FALSE(view_->pageLoaded());
  const std::vector<Record> rs = records();
  const size_t from = indexOf(rs, "navigate", refused);
  ASSERT_NE(from, kNone);
  std::vector<Record> after;
  for (size_t i = from; i < rs.size(); ++i)
    if (rs[i].kind == "navigate" || rs[i].kind == "navigated" || rs[i].kind == "failed" || rs[i].kind == "html")
      after.push_back(rs[i]);
  const std::vector<Record> expected = {{"navigate", refused},
                                        {"navigated", refused},
                                        {"failed", refused + " 12"},
                                        {"html", "<p>loading</p>"},
                                        {"navigated", "about:blank"}};
  EXPECT_EQ(after, expected);

  // A page that loads counts, until a document of its own replaces it; a
  // load that a later one overtook changes nothing.
  view_->navigate(app);
  runUntil([&] { return recorded("completed", app); });
  EXPECT_TRUE(view_->pageLoaded());
  page("navigate-page http://127.0.0.1:8777/library");
  page("navigate-page http://127.0.0.1:8777/last");
  runUntil([&] { return recorded("completed", "http://127.0.0.1:8777/last"); });
  EXPECT_TRUE(view_->pageLoaded());
  EXPECT_TRUE(recorded("failed", "http://127.0.0.1:8777/library 14"));
  EXPECT_EQ(textsOf(records(), "html").size(), 2u);
}

TEST_F(Host, EachLoadWaitsUntilTheStoreListsThePortsCookie) {
  // The page's port, then another one (the server back on a new port): each
  // gets its cookie before the window goes there. Cookies tell no ports
  // apart, so the store lists both for the second.
  create(options());
  const LoopbackSocket moved(0, true);
  ASSERT_FALSE(moved.url().empty());
  const struct Case {
    std::string url, name, listed;
  } cases[] = {
      {"http://127.0.0.1:8777/", "sorvek_token_8777", " sorvek_token_8777"},
      {moved.url(), "sorvek_token_" + std::to_string(moved.port()),
       " sorvek_token_8777 sorvek_token_" + std::to_string(moved.port())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const size_t from = records().size();
    view_->navigate(c.url);
    runUntil([&] { return indexOf(recordsFrom(from), "completed", c.url) != kNone; });
    const std::vector<Record> expected = {
        {"cookie.create", c.name + " " + kSecret + " 127.0.0.1 /"},
        {"cookie.httponly", "1"},
        {"cookie.samesite", "2"},
        {"cookie.add", c.name},
        {"cookie.get", c.url},
        {"cookie.listed", c.url + ":" + c.listed},
        {"navigate", c.url},
    };
    EXPECT_EQ(storeAndLoads(recordsFrom(from)), expected);
    EXPECT_TRUE(view_->pageLoaded());
  }
}

TEST_F(Host, OfTheLoadsWaitingForTheStoreOnlyTheLastGoesAhead) {
  const LoopbackSocket other(0, true);
  const std::string a = "http://127.0.0.1:8777/", b = other.url();
  ASSERT_FALSE(b.empty());
  const struct Case {
    const char* name;
    std::vector<std::string> steps;   // addresses for navigate(), one after the other; "" for setHtml()
    std::vector<std::string> loaded;  // where the window went
  } cases[] = {
      {"two navigations", {a, b}, {b}},
      {"the same address twice", {a, a}, {a}},
      {"a navigation, then the loading page", {a, ""}, {}},
      {"the loading page, then a navigation", {"", b}, {b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    create(options());
    const size_t from = records().size();
    size_t asked = 0;
    for (const std::string& step : c.steps) {
      if (step.empty()) {
        view_->setHtml("<p>loading</p>");
      } else {
        view_->navigate(step);
        ++asked;
      }
    }
    // Every navigation's cookie went in, and the last step's page came.
    const std::string last = c.steps.back().empty() ? "about:blank" : c.steps.back();
    runUntil([&] {
      const std::vector<Record> rs = recordsFrom(from);
      return textsOf(rs, "cookie.listed").size() == asked && indexOf(rs, "completed", last) != kNone;
    });
    const std::vector<Record> rs = recordsFrom(from);
    EXPECT_EQ(textsOf(rs, "navigate"), c.loaded);
    EXPECT_EQ(textsOf(rs, "cookie.add").size(), asked);
    // The page loaded counts only at the origin last asked for.
    EXPECT_EQ(view_->pageLoaded(), !c.loaded.empty());
    view_.reset();
  }
}

TEST_F(Host, AStoreThatCannotHoldTheCookieLetsThePageLoadAndSaysWhy) {
  const std::string app = "http://127.0.0.1:8777/";
  const struct Case {
    const char* mode;  // the stand-in's
    const char* said;  // what cookieRefused hears
    std::vector<std::string> store;  // the store's records
  } cases[] = {
      {"old-runtime", "the web view has no cookie store (0x80004002)", {}},
      {"add-cookie", "the store refused the cookie (0x80004005)",
       {"cookie.create", "cookie.httponly", "cookie.samesite", "cookie.refused"}},
      {"drop-cookie", "the store does not list the cookie",
       {"cookie.create", "cookie.httponly", "cookie.samesite", "cookie.add", "cookie.get", "cookie.dropped",
        "cookie.listed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    setEnv(kFakeFailVar, c.mode);
    create(options());
    const size_t from = records().size();
    view_->navigate(app);
    runUntil([&] { return indexOf(recordsFrom(from), "completed", app) != kNone; });
    std::vector<std::string> store;
    for (const Record& r : storeAndLoads(recordsFrom(from)))
      if (r.kind != "navigate") store.push_back(r.kind);
    EXPECT_EQ(store, c.store);
    EXPECT_EQ(textsOf(recordsFrom(from), "navigate"), std::vector<std::string>{app});
    EXPECT_EQ(refusals_, std::vector<std::string>{c.said});
    refusals_.clear();
    EXPECT_TRUE(view_->pageLoaded());
    view_.reset();
  }
}

TEST_F(Host, AWindowClosedWhileTheStoreAnswersLoadsNothing) {
  // The store answers while a dialog's loop runs and the user closes the
  // window; the load it let through would reach a closed web view.
  create(options());
  const std::string app = "http://127.0.0.1:8777/", again = "http://127.0.0.1:8777/again";
  view_->navigate(app);
  runUntil([&] { return recorded("completed", app); });
  view_->dispatch([&] {
    view_->navigate(again);
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    dialogLoop([&] { return recorded("cookie.listed", again + ": sorvek_token_8777"); });
  });
  EXPECT_TRUE(runBounded(10s));
  EXPECT_FALSE(IsWindow(hwnd_));
  const std::vector<Record> rs = records();
  const size_t closed = indexOf(rs, "close");
  ASSERT_NE(closed, kNone);
  EXPECT_LT(closed, indexOf(rs, "cookie.listed", again + ": sorvek_token_8777"));
  EXPECT_EQ(textsOf(rs, "navigate"), std::vector<std::string>{app});
}

TEST_F(Host, AFailedRendererReloadsThePageWhenTheApplicationSaysSo) {
  create(recordingOptions());
  const std::string app = "http://127.0.0.1:8777/";
  view_->navigate(app);
  runUntil([&] { return recorded("navigated", app); });
  page("navigate-page http://127.0.0.1:8777/library");
  // Kinds that need nothing: a hang, a frame's renderer, the GPU process.
  page("process-failed 2");
  page("process-failed 3");
  page("process-failed 6");
  page("process-failed 1");
  runUntil([&] { return recorded("reload", "http://127.0.0.1:8777/library"); });
  EXPECT_EQ(ended_, std::vector<PageProcess>{PageProcess::Content});
  runUntil([&] { return textsOf(records(), "navigated").size() == 3; });

  recover_ = false;
  page("process-failed 1");
  runUntil([&] { return endings_ == 2; });
  EXPECT_EQ(textsOf(records(), "reload").size(), 1u) << "the page is left as it is";
}

TEST_F(Host, AFailedBrowserGivesANewWebViewInTheSameWindowOrEndsTheLoop) {
  create(recordingOptions());
  const std::string app = "http://127.0.0.1:8777/";
  view_->bind("sorvekPickFolder", [] { return std::string("x"); });
  view_->navigate(app);
  runUntil([&] { return recorded("navigated", app); });
  page("navigate-page http://127.0.0.1:8777/library");
  page("process-failed 0");
  // A new environment and controller in the same window, with the bound
  // function, back at the address it showed; calls work again.
  runUntil([&] { return textsOf(records(), "navigated").size() == 3; });
  EXPECT_EQ(ended_, std::vector<PageProcess>{PageProcess::Browser});
  EXPECT_EQ(textsOf(records(), "environment").size(), 2u);
  EXPECT_EQ(textsOf(records(), "controller"), (std::vector<std::string>{"top-level parent", "top-level parent"}));
  EXPECT_EQ(textsOf(records(), "navigated").back(), "http://127.0.0.1:8777/library");
  // The new browser's store starts empty: the cookie goes in again first.
  EXPECT_EQ(textsOf(records(), "cookie.get"),
            (std::vector<std::string>{app, "http://127.0.0.1:8777/library"}));
  EXPECT_EQ(textsOf(records(), "script").back(), bindingStub("sorvekPickFolder"));
  EXPECT_TRUE(IsWindow(hwnd_));
  const std::string call = R"({"id":1,"method":"sorvekPickFolder","params":[]})";
  page("message " + call);
  runUntil([&] { return recorded("execute", resolveScript(1, jsonString("x"))); });

  // The application refuses a second new web view: the loop ends with a failure.
  recover_ = false;
  page("process-failed 0");
  const Status ran = runBounded();
  EXPECT_FALSE(ran);
  EXPECT_EQ(ended_.size(), 2u);
}

TEST_F(Host, WorkWhoseWakeUpAModalLoopDroppedRunsOnceTheLoopIsBack) {
  // While the user drags the window, the system's move loop hands the queue's
  // thread message to DispatchMessage, which drops it. Work queued then (the
  // server's page, say) must not wait for a next dispatch that may never come.
  create(options());
  std::atomic<bool> ran{false};
  view_->dispatch([&] {
    std::thread([&] {
      view_->dispatch([&] {
        ran = true;
        view_->terminate();
      });
    }).join();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  });
  EXPECT_TRUE(runBounded(10s));
  EXPECT_TRUE(ran);
}

TEST_F(Host, AWindowClosedWhileTheBoundFunctionRunsGetsNothingMoreFromIt) {
  // The folder chooser's loop takes the window's close when the user closes
  // it meanwhile: the chooser goes with its owner and returns. The closed web
  // view gets neither the echo nor the answer, nor anything after.
  create(options());
  const std::string app = "http://127.0.0.1:8777/";
  view_->navigate(app);
  view_->bind("probe", [&] {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    dialogLoop([] { return true; });
    return std::string("a path");
  });
  const std::string request = R"({"id":7,"method":"probe","params":[]})";
  runUntil([&] { return recorded("navigated", app); });
  page("message " + request);
  EXPECT_TRUE(runBounded(10s));
  EXPECT_FALSE(IsWindow(hwnd_));
  view_->evaluate("late()");
  view_->navigate(app);

  const std::vector<Record> rs = records();
  const size_t closed = indexOf(rs, "close");
  ASSERT_NE(closed, kNone);
  EXPECT_LT(indexOf(rs, "handled", request), closed);
  EXPECT_EQ(closed + 1, rs.size()) << "after the close: " << rs[closed + 1];
}

TEST_F(Host, WindowClosedBeforeWebView2IsReadyGivesAWindowWhoseRunEndsAtOnce) {
  setEnv(kFakeFailVar, "hold");
  std::atomic<HWND> closed{nullptr};
  const DWORD thread = GetCurrentThreadId();
  std::thread closer([&] {
    eventually([&] { return indexOf(records(), "controller-held") != kNone; }, 15s);
    EnumThreadWindows(
        thread,
        [](HWND w, LPARAM p) {
          if (classOf(w) == L"webview") *reinterpret_cast<std::atomic<HWND>*>(p) = w;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&closed));
    PostMessageW(closed, WM_CLOSE, 0, 0);
  });
  view_ = createOrNull(options());
  closer.join();
  ASSERT_TRUE(view_);
  ASSERT_NE(closed.load(), nullptr);
  EXPECT_FALSE(IsWindow(closed));
  EXPECT_EQ(view_->windowHandle(), nullptr);

  const size_t before = records().size();
  view_->setMinimumSize(980, 620);
  view_->setHtml("<p>late</p>");
  view_->bind("late", [] { return std::string(); });
  view_->navigate("http://127.0.0.1:1/");
  view_->evaluate("late()");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(runBounded(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(records().size(), before) << "nothing reaches a web view that never came";
  // The stand-in ends the held creation with E_ABORT once the window is
  // gone; the host takes that for the close it is.
  EXPECT_TRUE(pumpUntil([&] { return fakeLiveObjects() == 0; }, 5s));
}

TEST_F(Host, LoaderRefusingAtOnceGivesNoWebViewAndLeavesTheEmptyWindow) {
  setEnv(kFakeFailVar, "create");
  EXPECT_FALSE(createOrNull(options()));
  const std::vector<HWND> left = threadWebviewWindows();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(IsWindowVisible(left[0]));
  EXPECT_EQ(textOf(left[0]), os::win::toUtf16(options().title));
  EXPECT_EQ(textsOf(records(), "environment"), (std::vector<std::string>{options().dataPath}));
  DestroyWindow(left[0]);
}
