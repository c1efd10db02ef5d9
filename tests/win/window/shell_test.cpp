// The real "Sorvek Music.exe" under Wine, started from temporary install
// folders: the fixture server as its interpreter, the stand-in WebView2
// loader next to it (fake_webview2.cpp), a data folder of its own. The test
// reads what the stand-in recorded, plays the page through its command file,
// and drives the message boxes and the folder chooser with the dialog driver.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/identity.h"
#include "base/page_codec.h"
#include "base/pathjoin.h"
#include "base/texts.h"
#include "dialog_driver_client.h"
#include "os/dialogs.h"
#include "os/sysinfo.h"
#include "win/utf16.h"
#include "../wintest.h"
#include "shell_run.h"
#include "window_testkit.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;

namespace {

const std::string kDriverWait = "30000";

Handle openForWait(DWORD pid) {
  return Handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

// A variable of the environment the server run that wrote this report
// had ("" when unset).
std::string reportedVariable(const fs::path& report, const std::string& name) {
  for (const std::string& e : readReport(report).env)
    if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
  return "";
}
std::string reportedPort(const fs::path& report) { return reportedVariable(report, "SORVEK_PORT"); }

// How many times text stands in the file.
size_t occurrences(const fs::path& file, const std::string& text) {
  const std::string all = readText(file);
  size_t n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// What the window's cookie store did and where the window went, in order.
std::vector<Record> storeAndLoads(const std::vector<Record>& rs) {
  std::vector<Record> out;
  for (const Record& r : rs)
    if (r.kind.rfind("cookie.", 0) == 0 || r.kind == "navigate") out.push_back(r);
  return out;
}

// The store's records for one load of url whose port's cookie is `name`,
// when the store held `before` already (" name..." of other ports).
std::vector<Record> cookieThenLoad(const std::string& url, const std::string& name, const std::string& secret,
                                   const std::string& before = "") {
  return {{"cookie.create", name + " " + secret + " 127.0.0.1 /"},
          {"cookie.httponly", "1"},
          {"cookie.samesite", "2"},
          {"cookie.add", name},
          {"cookie.get", url},
          {"cookie.listed", url + ":" + before + " " + name},
          {"navigate", url}};
}

std::string pageUrl(const std::string& port) { return "http://127.0.0.1:" + port + "/"; }

// The records of these kinds, in order: what reached the page.
std::vector<Record> pageFacing(const std::vector<Record>& rs) {
  static const char* const kinds[] = {"environment", "controller", "setting.contextmenus", "setting.devtools",
                                      "script",      "handler",    "html",                 "navigate",
                                      "execute",     "post"};
  std::vector<Record> out;
  for (const Record& r : rs)
    for (const char* k : kinds)
      if (r.kind == k) out.push_back(r);
  return out;
}

// A scheme's handler on the machine, pointed at the URL recorder for the
// duration of a test and restored afterwards (Wine reads the machine's
// classes, not the user's, for ShellExecuteW).
class UrlHandlerOverride {
 public:
  explicit UrlHandlerOverride(const std::wstring& scheme = L"https") {
    const std::wstring key = L"Software\\Classes\\" + scheme + L"\\shell\\open\\command";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot open the https handler's key";
      key_ = nullptr;
      return;
    }
    wchar_t old[2048];
    DWORD size = sizeof old, type = 0;
    if (RegQueryValueExW(key_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      old_ = std::wstring(old, size / sizeof(wchar_t)).c_str();
    const std::wstring recorder = fs::absolute(fromU8(SORVEK_URL_RECORDER)).wstring();
    set(L"\"" + recorder + L"\" \"%1\"");
  }
  ~UrlHandlerOverride() {
    if (!key_) return;
    if (old_)
      set(*old_);
    else
      RegDeleteValueW(key_, nullptr);
    RegCloseKey(key_);
  }

 private:
  void set(const std::wstring& v) {
    RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   DWORD((v.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  std::optional<std::wstring> old_;
};

}  // namespace

TEST(Shell, ShowsTheLoadingPageThenTheServersPage) {
  Install in;
  in.script("report R\nhttp 200\nout READY\nhang\n");
  ShellRun run(in);
  HWND w = run.window();
  ASSERT_TRUE(w);
  ASSERT_TRUE(run.await("navigate"));
  const std::string port = reportedPort(in.inRoot("R"));
  ASSERT_FALSE(port.empty());

  const std::vector<Record> rs = run.records();
  ASSERT_EQ(kLoadingPage.size(), 201u);
  const std::vector<Record> expected = {
      {"environment", joinPath(Flavor::Windows, {u8(in.data()), "webview"})},
      {"controller", "top-level parent"},
      {"setting.contextmenus", "0"},
      {"setting.devtools", "0"},
      {"script", std::string(kInvokeShim)},
      {"handler", "WebMessageReceived"},
      {"handler", "NavigationStarting"},
      {"handler", "NavigationCompleted"},
      {"handler", "NewWindowRequested"},
      {"handler", "ProcessFailed"},
      {"handler", "DownloadStarting"},
      {"html", std::string(kLoadingPage)},
      {"script", bindingStub("sorvekPickFolder")},
      {"navigate", pageUrl(port)},
  };
  EXPECT_EQ(pageFacing(rs), expected);
  EXPECT_EQ(violations(rs), std::vector<Record>{});

  // The web view fills the client area and has the keyboard focus.
  const std::vector<std::string> bounds = textsOf(rs, "bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back(), boundsText(clientRect(w)));
  EXPECT_EQ(textsOf(rs, "focus"), std::vector<std::string>{"0"});

  // The window as the user and the second start see it.
  EXPECT_EQ(FindWindowW(L"webview", L"Sorvek Music"), w);
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & LONG(WS_OVERLAPPEDWINDOW), LONG(WS_OVERLAPPEDWINDOW));
  const RECT r = windowRect(w);
  EXPECT_EQ(r.left, floorHalf(GetSystemMetrics(SM_CXSCREEN) - 1180));
  EXPECT_EQ(r.top, floorHalf(GetSystemMetrics(SM_CYSCREEN) - 780));
  EXPECT_EQ(r.right - r.left, 1180);
  EXPECT_EQ(r.bottom - r.top, 780);

  // The class icon is the executable's icon 1, at the default size, for
  // both the large and the small icon.
  const std::string iconWidth = std::to_string(GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(textsOf(rs, "classicon"), std::vector<std::string>{iconWidth + " " + iconWidth});

  // The minimum size holds, and the web view follows the new size.
  SetWindowPos(w, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT small = windowRect(w);
  EXPECT_EQ(small.right - small.left, 980);
  EXPECT_EQ(small.bottom - small.top, 620);
  EXPECT_TRUE(run.await("bounds", boundsText(clientRect(w)), 5s));

  EXPECT_EQ(run.close(), DWORD(0));
}

TEST(Shell, ClosingTheWindowStopsTheServerAndWhatItStarted) {
  Install in;
  in.script("child G\nhttp 200\nout READY\nhang\n");
  ShellRun run(in);
  ASSERT_TRUE(run.await("navigate"));
  const std::vector<DWORD> servers = childrenOf(run.pid());
  ASSERT_EQ(servers.size(), 1u);
  Handle server = openForWait(servers[0]);
  Handle grandchild = openForWait(DWORD(std::stol(readText(in.inRoot("G")))));
  ASSERT_TRUE(server && grandchild);

  EXPECT_EQ(run.close(), DWORD(0));
  EXPECT_EQ(WaitForSingleObject(server.h, 10000), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(grandchild.h, 10000), DWORD(WAIT_OBJECT_0));
  EXPECT_TRUE(run.logged("close")) << "WebView2 is closed before its window goes";
}

TEST(Shell, DebugTurnsOnContextMenusAndDeveloperTools) {
  struct Case {
    std::vector<std::string> env;
    std::string expected;
  } cases[] = {{{}, "0"}, {{"SORVEK_DEBUG=0"}, "1"}};  // any value counts as set
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "unset" : c.env[0]);
    Install in;
    in.script("hang\n");
    ShellRun run(in, c.env);
    ASSERT_TRUE(run.await("html"));
    const std::vector<Record> rs = run.records();
    EXPECT_EQ(textsOf(rs, "setting.contextmenus"), std::vector<std::string>{c.expected});
    EXPECT_EQ(textsOf(rs, "setting.devtools"), std::vector<std::string>{c.expected});
    EXPECT_EQ(run.close(), DWORD(0));
  }
}

TEST(Shell, ServerRestartsKeepThePageOnTheSamePortAndNavigateToANewOne) {
  Install in;
  // Each run reads its directives when it starts; the test writes the next
  // run's before letting the present one end.
  in.script("report R1\nhttp 200\nout READY\nwaitfile A\nexit 1\n");
  ShellRun run(in);
  ASSERT_TRUE(run.await("navigate"));
  const std::string first = reportedPort(in.inRoot("R1"));
  EXPECT_EQ(textsOf(run.records(), "navigate"), std::vector<std::string>{pageUrl(first)});
  ASSERT_TRUE(run.await("completed", pageUrl(first))) << "the page loads before its server goes";

  // Ready again on the same port: the page is told, not reloaded.
  in.script("report R2\nhttp 200\nout READY\nwaitfile B\nexit 1\n");
  writeText(in.inRoot("A"), "");
  ASSERT_TRUE(run.await("execute", std::string(kServerBackHook)));
  EXPECT_EQ(reportedPort(in.inRoot("R2")), first);
  EXPECT_EQ(textsOf(run.records(), "navigate").size(), 1u);

  // Status 2 before READY: the port was taken, the next run gets another.
  in.script("report R3\nwaitfile C\nexit 2\n");
  writeText(in.inRoot("B"), "");
  ASSERT_TRUE(eventually([&] { return fs::exists(in.inRoot("R3")); }));
  in.script("report R4\nhttp 200\nout READY\nhang\n");
  writeText(in.inRoot("C"), "");
  ASSERT_TRUE(eventually([&] { return fs::exists(in.inRoot("R4")); }));
  const std::string second = reportedPort(in.inRoot("R4"));
  if (second != first) {
    ASSERT_TRUE(run.await("navigate", pageUrl(second))) << "ports " << first << ", " << second;
  } else {  // the system handed out the same port again
    ASSERT_TRUE(eventually([&] { return textsOf(run.records(), "execute").size() == 2; }));
  }
  std::vector<Record> pageActions;
  for (const Record& r : run.records())
    if (r.kind == "navigate" || r.kind == "execute") pageActions.push_back(r);
  const Record last = second != first ? Record{"navigate", pageUrl(second)}
                                      : Record{"execute", std::string(kServerBackHook)};
  const std::vector<Record> expected = {
      {"navigate", pageUrl(first)}, {"execute", std::string(kServerBackHook)}, last};
  EXPECT_EQ(pageActions, expected);

  // Each port's cookie, with the secret of this start, was in the store
  // before the window went there.
  const std::string secret = reportedVariable(in.inRoot("R1"), "SORVEK_TOKEN");
  EXPECT_EQ(reportedVariable(in.inRoot("R4"), "SORVEK_TOKEN"), secret);
  std::vector<Record> store = cookieThenLoad(pageUrl(first), "sorvek_token_" + first, secret);
  if (second != first) {
    const std::vector<Record> moved =
        cookieThenLoad(pageUrl(second), "sorvek_token_" + second, secret, " sorvek_token_" + first);
    store.insert(store.end(), moved.begin(), moved.end());
  }
  EXPECT_EQ(storeAndLoads(run.records()), store);
  EXPECT_EQ(violations(run.records()), std::vector<Record>{});
  EXPECT_EQ(run.close(), DWORD(0));
}

TEST(Shell, TheSecretGoesToTheServerTheWindowsCookieAndTheHealthCheckAlone) {
  // Two starts: each has a secret of its own.
  std::vector<std::string> secrets;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    Install in;
    const fs::path answers = in.file("answers.txt");
    // The server answers its health check only when it carries the secret.
    in.script("report R\nhttplog " + u8(answers) + "\nhttp token\nout READY\nhang\n");
    ShellRun run(in);
    ASSERT_TRUE(run.awaitPage());
    const std::string secret = reportedVariable(in.inRoot("R"), "SORVEK_TOKEN");
    const std::string port = reportedPort(in.inRoot("R"));
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    secrets.push_back(secret);

    // The cookie was in the store, listed, before the window went there.
    EXPECT_EQ(storeAndLoads(run.records()), cookieThenLoad(pageUrl(port), "sorvek_token_" + port, secret));
    EXPECT_EQ(violations(run.records()), std::vector<Record>{});
    // The first health check comes within 10 s of READY, with the header.
    ASSERT_TRUE(eventually([&] { return !linesOf(answers).empty(); }, 15s));
    EXPECT_EQ(linesOf(answers).front(), "GET /api/ping 200");
    EXPECT_EQ(run.close(), DWORD(0));

    // Nowhere else: not on the server's command line, not in crash.log.
    for (const std::string& arg : readReport(in.inRoot("R")).args)
      EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    EXPECT_EQ(occurrences(in.data() / "crash.log", secret), 0u);
    EXPECT_EQ(occurrences(in.data() / "crash.log", "PING_DEAD"), 0u);
  }
  EXPECT_NE(secrets[0], secrets[1]);
}

TEST(Shell, AWebViewWithoutACookieStoreStillShowsThePageAndSaysSoOnce) {
  Install in;
  // The first run never serves: the address is loaded again for the next.
  in.script("report R1\nout READY\nwaitfile A\nexit 3\n");
  ShellRun run(in, {std::string(kFakeFailVar) + "=old-runtime"});
  ASSERT_TRUE(eventually([&] { return fs::exists(in.inRoot("R1")); }));
  const std::string url = pageUrl(reportedPort(in.inRoot("R1")));
  ASSERT_TRUE(run.await("failed", url + " 12"));
  in.script("report R2\nhttp 200\nout READY\nhang\n");
  writeText(in.inRoot("A"), "");
  ASSERT_TRUE(run.await("completed", url));
  EXPECT_EQ(textsOf(run.records(), "navigate"), (std::vector<std::string>{url, url}));
  EXPECT_EQ(storeAndLoads(run.records()), (std::vector<Record>{{"navigate", url}, {"navigate", url}}));
  EXPECT_EQ(violations(run.records()), std::vector<Record>{});
  EXPECT_EQ(run.close(), DWORD(0));

  const fs::path crashLog = in.data() / "crash.log";
  EXPECT_EQ(occurrences(crashLog, "TOKEN_COOKIE "), 1u) << readText(crashLog);
  EXPECT_EQ(occurrences(crashLog, tokenCookieNote("the web view has no cookie store (0x80004002)") + "\n"), 1u)
      << readText(crashLog);
  const std::string secret = reportedVariable(in.inRoot("R2"), "SORVEK_TOKEN");
  ASSERT_FALSE(secret.empty());
  EXPECT_EQ(occurrences(crashLog, secret), 0u);
}

TEST(Shell, ARunThatDiesBeforeItServesThePageLeavesTheLoadingPageAndTheNextLoadsIt) {
  Install in;
  // READY before it listens, then gone: the page's load is refused.
  in.script("report R1\nout READY\nexit 3\n");
  ShellRun run(in);
  ASSERT_TRUE(run.await("html"));
  ASSERT_TRUE(eventually([&] { return fs::exists(in.inRoot("R1")); }));
  const std::string url = pageUrl(reportedPort(in.inRoot("R1")));
  // The next run on the same port listens only once the test has seen the
  // loading page back.
  in.script("report R2\nwaitfile A\nhttp 200\nout READY\nhang\n");
  ASSERT_TRUE(run.await("failed", url + " 12"));
  ASSERT_TRUE(eventually([&] { return textsOf(run.records(), "html").size() == 2; }));
  writeText(in.inRoot("A"), "");
  ASSERT_TRUE(run.await("completed", url));
  EXPECT_EQ(pageUrl(reportedPort(in.inRoot("R2"))), url);

  std::vector<Record> pageActions;
  for (const Record& r : run.records())
    if (r.kind == "navigate" || r.kind == "execute" || r.kind == "html") pageActions.push_back(r);
  const std::vector<Record> expected = {{"html", std::string(kLoadingPage)},
                                        {"navigate", url},
                                        {"html", std::string(kLoadingPage)},
                                        {"navigate", url}};
  EXPECT_EQ(pageActions, expected) << "the address again, not the hook into a page that never loaded";
  EXPECT_EQ(violations(run.records()), std::vector<Record>{});
  EXPECT_EQ(run.close(), DWORD(0));
}

TEST(Shell, PageCallsAreEchoedAndAnswered) {
  Install in;
  in.script("http 200\nout READY\nhang\n");
  ShellRun run(in);
  ASSERT_TRUE(run.awaitPage());

  struct Call {
    std::string request;
    std::optional<std::string> answer;  // none: no answer at all
  } calls[] = {
      {R"({"id":1,"method":"sorvekPickFolder","params":[1]})", rejectScript(1, kArgumentsMismatch)},
      {R"({"id":2,"method":"sorvekPickFolder","params":[null]})", rejectScript(2, kArgumentsMismatch)},
      {R"({"id":3,"method":"sorvekNoSuchThing","params":[]})", resolveScript(3, "null")},
      {"not json", std::nullopt},
      {R"({"id":"4","method":"sorvekPickFolder","params":[]})", std::nullopt},
      {R"({"id":5,"method":"sorvekNoSuchThing","params":[]})", resolveScript(5, "null")},  // the last
  };
  run.pagePostsNonString("42");
  for (const Call& c : calls) run.pagePosts(c.request);
  ASSERT_TRUE(run.await("execute", *calls[std::size(calls) - 1].answer));

  const std::vector<Record> rs = run.records();
  // A value that is not a string is none of the bridge's: neither echo nor answer.
  const size_t nonString = indexOf(rs, "nonstring", "42");
  ASSERT_NE(nonString, kNone);
  EXPECT_EQ(rs[nonString + 1], (Record{"handled", "42"}));
  std::vector<std::string> answers;
  for (const Call& c : calls) {
    SCOPED_TRACE(c.request);
    if (c.answer) answers.push_back(*c.answer);
    const size_t at = indexOf(rs, "message", c.request);
    ASSERT_NE(at, kNone);
    ASSERT_LT(at + 2, rs.size());
    // Every text is echoed while it is handled; the answer comes later,
    // through the window thread's queue.
    EXPECT_EQ(rs[at + 1], (Record{"post", c.request}));
    EXPECT_EQ(rs[at + 2], (Record{"handled", c.request}));
  }
  // No other script ran: the refusals opened no dialog, the malformed texts
  // got no answer.
  EXPECT_EQ(textsOf(rs, "execute"), answers);
  EXPECT_EQ(violations(rs), std::vector<Record>{});
  EXPECT_EQ(run.close(), DWORD(0));
}

TEST(Shell, PickFolderRoundTripThroughTheSystemDialog) {
  Install in;
  in.script("http 200\nout READY\nhang\n");
  const fs::path folder = in.file("歌&曲 🎵");
  fs::create_directories(folder);
  ShellRun run(in);
  ASSERT_TRUE(run.awaitPage());

  struct Case {
    std::string choice;  // the driver's argument
    std::string result;  // what the page gets
  } cases[] = {{u8(folder), u8(folder)}, {"cancel", ""}};
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const std::string request = R"({"id":)" + std::to_string(++id) + R"(,"method":"sorvekPickFolder","params":[]})";
    const std::string answer = resolveScript(id, jsonString(c.result));
    DialogDriver driver({"browse", c.choice, kDriverWait}, run.pid());
    run.pagePosts(request);
    DriverResult r = driver.finish();
    EXPECT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> labels = r.values("label");
    EXPECT_NE(std::find(labels.begin(), labels.end(), std::string(kPickFolderTitle)), labels.end()) << r.output;
    ASSERT_TRUE(run.await("execute", answer)) << "answer: " << answer;

    // The dialog ran after WebView2's event had returned (the stand-in
    // records a loop inside it as a violation), then the echo, then the answer.
    const std::vector<Record> rs = run.records();
    const size_t at = indexOf(rs, "message", request);
    ASSERT_NE(at, kNone);
    EXPECT_LT(indexOf(rs, "handled", request, at), indexOf(rs, "post", request, at));
    EXPECT_LT(indexOf(rs, "post", request, at), indexOf(rs, "execute", answer, at));
    EXPECT_EQ(violations(rs), std::vector<Record>{});
  }
  EXPECT_EQ(run.close(), DWORD(0));
}

TEST(Shell, SecondStartRestoresAndRaisesTheRunningWindowAndEnds) {
  Install in;
  in.script("http 200\nout READY\nhang\n");
  ShellRun first(in);
  HWND w = first.window();
  ASSERT_TRUE(w);
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(w) != 0; }, 5s));

  ShellRun second(in);
  EXPECT_EQ(second.exitStatus(), DWORD(0));
  EXPECT_FALSE(second.logExists()) << "the second start never makes a window";
  EXPECT_TRUE(eventually([&] { return !IsIconic(w); }, 5s));
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == w; }, 5s));
  EXPECT_EQ(webviewWindows(first.pid()).size(), 1u);
  EXPECT_EQ(first.close(), DWORD(0));
}

TEST(Shell, WithAllowMultiBothInstancesRun) {
  // Whichever of the two skips the check, the other one runs as well.
  for (bool firstSkips : {true, false}) {
    SCOPED_TRACE(firstSkips ? "first skips" : "second skips");
    Install in;
    in.script("hang\n");
    const std::vector<std::string> skip = {"SORVEK_ALLOW_MULTI=1"};
    ShellRun first(in, firstSkips ? skip : std::vector<std::string>{});
    ASSERT_TRUE(first.window());
    ShellRun second(in, firstSkips ? std::vector<std::string>{} : skip);
    EXPECT_TRUE(second.window());
    EXPECT_NE(second.window(), first.window());
    EXPECT_EQ(second.close(), DWORD(0));
    EXPECT_EQ(first.close(), DWORD(0));
  }
}

TEST(Shell, IncompleteInstallShowsItsBoxAndEnds) {
  Install in;
  in.removeInterpreter();
  ShellRun run(in);
  DialogDriver driver({"wait-box", kDriverWait}, run.pid());
  DriverResult r = driver.finish();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.value("caption"), "Sorvek Music");
  EXPECT_EQ(r.value("text"), std::string(kInstallIncomplete));
  EXPECT_EQ(run.exitStatus(), DWORD(0));
  EXPECT_FALSE(run.logExists()) << "no window, no web view";
}

TEST(Shell, WithoutWebView2TheBoxNotesItAndOpensTheDownloadPage) {
  struct Case {
    const char* name;
    bool loader;
    std::vector<std::string> env;
  } cases[] = {
      {"no loader next to the executable", false, {}},
      {"the loader refuses at once", true, {std::string(kFakeFailVar) + "=create"}},
  };
  UrlHandlerOverride recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in(c.loader);
    in.script("hang\n");
    const fs::path urls = in.file("urls.txt");
    std::vector<std::string> env = c.env;
    env.push_back("SORVEK_URL_RECORD=" + u8(urls));
    ShellRun run(in, env);
    // The empty window is up before the box, and stays while it shows. It
    // is found as soon as it exists, and shown a moment later.
    HWND w = run.window();
    ASSERT_TRUE(w);
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(w) != FALSE; }));
    DialogDriver driver({"wait-box", kDriverWait}, run.pid());
    DriverResult r = driver.finish();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.value("caption"), "Sorvek Music");
    EXPECT_EQ(r.value("text"), std::string(noWebViewMessage(Flavor::Windows)));
    EXPECT_EQ(run.exitStatus(), DWORD(0));
    EXPECT_NE(readText(in.data() / "crash.log").find(std::string(noWebViewNote(Flavor::Windows))), std::string::npos);
    EXPECT_TRUE(eventually([&] { return readText(urls) == std::string(webViewHelpURL(Flavor::Windows)) + "\n"; }))
        << readText(urls);
  }
}

TEST(Shell, LateWebView2FailureEndsAtOnceWithStatus1) {
  for (const char* mode : {"environment", "environment-null", "controller", "settings"}) {
    SCOPED_TRACE(mode);
    Install in;
    in.script("hang\n");
    ShellRun run(in, {std::string(kFakeFailVar) + "=" + mode});
    EXPECT_EQ(run.exitStatus(), DWORD(1));
    const std::string errors = run.errors();
    EXPECT_NE(errors.find("WebView2"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(readText(in.data() / "crash.log").find(std::string(noWebViewNote(Flavor::Windows))), std::string::npos);
    EXPECT_TRUE(childrenOf(run.pid()).empty());
  }
}

TEST(Shell, ClosingTheWindowWhileWebView2StartsEndsWithStatus0) {
  Install in;
  in.script("child G\nhttp 200\nout READY\nhang\n");
  ShellRun run(in, {std::string(kFakeFailVar) + "=hold"});
  ASSERT_TRUE(run.await("controller-held"));
  HWND w = run.window();
  ASSERT_TRUE(w);
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.exitStatus(), DWORD(0));
  EXPECT_FALSE(run.logged("html")) << "nothing reached a web view that never came";
  // If the server got as far as starting its child, the job ended both.
  if (fs::exists(in.inRoot("G"))) {
    const std::string pid = readText(in.inRoot("G"));
    if (!pid.empty()) {
      Handle grandchild = openForWait(DWORD(std::stol(pid)));
      EXPECT_TRUE(!grandchild || WaitForSingleObject(grandchild.h, 10000) == WAIT_OBJECT_0);
    }
  }
}

TEST(Shell, ServerFailingForGoodShowsItsBoxThenEndsWithStatus0) {
  Install in;
  in.script("exit 3\n");
  ShellRun run(in);
  DialogDriver driver({"wait-box", kDriverWait}, run.pid());
  DriverResult r = driver.finish();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.value("text"), repeatedExitMessage(3, u8(in.data())));
  EXPECT_EQ(run.exitStatus(), DWORD(0));
}

TEST(Shell, TheWindowKeepsToThePageAndSendsOtherSitesToTheBrowser) {
  Install in;
  in.script("http 200\nout READY\nhang\n");
  UrlHandlerOverride http(L"http"), https(L"https");
  const fs::path urls = in.file("urls.txt");
  ShellRun run(in, {"SORVEK_URL_RECORD=" + u8(urls)});
  ASSERT_TRUE(run.awaitPage());
  const std::string page = textsOf(run.records(), "navigate").front();

  // A frame of another site, or a document the window never showed, gets
  // nothing: no dialog, no echo, no answer.
  const std::string call = R"({"id":1,"method":"sorvekPickFolder","params":[]})";
  run.page("message-from http://127.0.0.1:1/ " + call);
  run.page("message-from about:blank " + call);
  // Clicks and scripts, top-level and new windows: what the user asked for
  // goes to the browser, three a minute at most.
  run.page("navigate-page https://accounts.example.com/sign-in?from=app");
  run.page("navigate-page-script https://accounts.example.com/scripted");
  run.page("new-window https://example.com/help");
  run.page("new-window-script https://example.com/advert");
  run.page("new-window https://example.com/third");
  run.page("navigate-page https://example.com/fourth");
  run.page("new-window https://example.com/fifth");
  run.pagePosts(R"({"id":2,"method":"sorvekPickFolder","params":[0]})");  // the page itself, answered
  ASSERT_TRUE(run.await("execute", rejectScript(2, kArgumentsMismatch)));
  const std::vector<Record> rs = run.records();
  EXPECT_EQ(textsOf(rs, "post"), std::vector<std::string>{R"({"id":2,"method":"sorvekPickFolder","params":[0]})"});
  EXPECT_EQ(textsOf(rs, "execute"), std::vector<std::string>{rejectScript(2, kArgumentsMismatch)});
  EXPECT_EQ(textsOf(rs, "cancelled"),
            (std::vector<std::string>{"https://accounts.example.com/sign-in?from=app",
                                      "https://accounts.example.com/scripted", "https://example.com/fourth"}));
  EXPECT_EQ(textsOf(rs, "navigated").back(), page) << "the window stays on the page";
  // Each address is its own browser start; they may finish in either order.
  // Every start was made before the answer above (the same queue).
  const std::vector<std::string> opened = {"https://accounts.example.com/sign-in?from=app", "https://example.com/help",
                                           "https://example.com/third"};
  auto seen = [&] {
    std::vector<std::string> lines = linesOf(urls);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_TRUE(eventually([&] { return seen() == opened; })) << readText(urls);
  EXPECT_EQ(violations(rs), std::vector<Record>{});
  EXPECT_EQ(run.close(), DWORD(0));
  EXPECT_EQ(seen(), opened) << "nothing more once the shell has ended";
}

TEST(Shell, APageProcessThatEndsIsNotedAndThePageComesBack) {
  Install in;
  in.script("http 200\nout READY\nhang\n");
  ShellRun run(in);
  ASSERT_TRUE(run.awaitPage());
  const std::string page = textsOf(run.records(), "navigate").front();
  // How many times crash.log holds the note.
  auto notes = [&](const std::string& text) { return occurrences(in.data() / "crash.log", text); };

  // The renderer: reloaded.
  run.page("process-failed 1");
  ASSERT_TRUE(run.await("reload", page));
  EXPECT_TRUE(eventually([&] { return notes(pageCrashNote(false, true, 3, std::chrono::seconds(120))) == 1u; }));

  // The browser: a new web view in the same window, back on the page, and
  // calls work again.
  HWND w = run.window();
  run.page("process-failed 0");
  ASSERT_TRUE(eventually([&] { return textsOf(run.records(), "environment").size() == 2; }));
  ASSERT_TRUE(eventually([&] { return textsOf(run.records(), "navigate").size() == 2; }));
  EXPECT_EQ(textsOf(run.records(), "navigate").back(), page);
  EXPECT_EQ(run.window(), w);
  EXPECT_TRUE(eventually([&] { return notes(pageCrashNote(true, true, 3, std::chrono::seconds(120))) == 1u; }));
  ASSERT_TRUE(eventually([&] { return textsOf(run.records(), "navigated").back() == page; }));
  run.pagePosts(R"({"id":1,"method":"sorvekPickFolder","params":[1]})");
  ASSERT_TRUE(run.await("execute", rejectScript(1, kArgumentsMismatch)));
  EXPECT_EQ(violations(run.records()), std::vector<Record>{});

  // The browser once more: the late failure, status 1.
  run.page("process-failed 0");
  EXPECT_EQ(run.exitStatus(), DWORD(1));
  EXPECT_NE(run.errors().find("WebView2"), std::string::npos) << run.errors();
  EXPECT_EQ(notes(pageCrashNote(true, false, 3, std::chrono::seconds(120))), 1u);
  EXPECT_EQ(notes("PAGE_CRASH"), 3u);
  // That no server outlives the shell is checked by its install folder.
}
