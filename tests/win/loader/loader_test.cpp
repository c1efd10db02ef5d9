// The window reaching WebView2 without Microsoft's loader beside it: the
// runtimes the test registers in this prefix's registry (32-bit view, per
// machine and per user) as the updater records them, each a copy of the
// stand-in as the runtime's client DLL. The stand-in records which copy was
// called and with what.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "base/page_codec.h"
#include "base/pathjoin.h"
#include "base/texts.h"
#include "base/webview2_runtime.h"
#include "os/desktop.h"
#include "os/window.h"
#include "shell_run.h"
#include "window_testkit.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;

namespace {

const std::string kStable(channelGuid(RuntimeChannel::Stable));
const std::string kBeta(channelGuid(RuntimeChannel::Beta));

// Where the runtimes' folders go: a client DLL once loaded stays loaded for
// the life of the process, so they are not removed after each test; the
// whole prefix goes after the run.
fs::path runtimeRoot() {
  static const TempDir* dir = new TempDir("sorvek-runtimes");
  return dir->path();
}

const char* const kLoaderSettings[] = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                                       "WEBVIEW2_CHANNEL_SEARCH_KIND", "WEBVIEW2_RELEASE_CHANNELS"};

// The updater's keys of both hives, in the 32-bit view, gone.
void forgetRuntimes() {
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY microsoft = nullptr;
    if (RegOpenKeyExW(hive, L"SOFTWARE\\Microsoft", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &microsoft) ==
        ERROR_SUCCESS) {
      RegDeleteTreeW(microsoft, L"EdgeUpdate");
      RegCloseKey(microsoft);
    }
  }
}

void setValue(bool perUser, const std::string& key, const std::string& name, const std::string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, fromU8(key).wstring().c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k, nullptr),
            ERROR_SUCCESS)
      << key;
  const std::wstring w = fromU8(value).wstring();
  RegSetValueExW(k, fromU8(name).wstring().c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                 DWORD((w.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

class Runtimes : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)os::initWindowThread();
    forgetRuntimes();
    for (const char* name : kLoaderSettings) unsetEnv(name);
    setEnv(kFakeLogVar, u8(log_).c_str());
    unsetEnv(kFakeCommandsVar);
    unsetEnv(kFakeFailVar);
    fs::create_directories(install_);
  }
  void TearDown() override {
    forgetRuntimes();
    for (const char* name : kLoaderSettings) unsetEnv(name);
    unsetEnv(kFakeLogVar);
    EXPECT_EQ(violations(records()), std::vector<Record>{});
  }

  // A runtime of the channel in a version folder of its own, recorded in
  // the hive; its client DLL a copy of `client` (none: no DLL).
  fs::path installRuntime(bool perUser, const std::string& channel, const std::string& pv,
                          const char* client = SORVEK_FAKE_LOADER) {
    // A folder of its own each time: a client DLL once loaded stays in use.
    static int installs = 0;
    const fs::path folder =
        runtimeRoot() / (perUser ? "user" : "machine") / std::to_string(++installs) / channel / pv;
    const fs::path dll = fromU8(clientDllPath(u8(folder)));
    fs::create_directories(dll.parent_path());
    if (client) fs::copy_file(fromU8(client), dll, fs::copy_options::overwrite_existing);
    setValue(perUser, "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + channel, "pv", pv);
    setValue(perUser, "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + channel, "EBWebView", u8(folder));
    return dll;
  }

  os::WindowOptions options() const {
    os::WindowOptions o;
    o.dataPath = u8(tmp_.path() / "data" / "webview");
    o.title = "Sorvek 音乐";
    o.className = "webview";
    o.width = 800;
    o.height = 600;
    o.loaderFolder = u8(install_);  // no WebView2Loader.dll there unless a test puts it
    return o;
  }

  // Creates the window; its web view, when it came, goes again at once.
  Result<void, os::WebViewError> create() {
    auto created = os::createWebView(options());
    if (!created) {
      // The empty window stays with a failure, as in the shell: it goes here.
      for (HWND w : webviewWindows(GetCurrentProcessId())) DestroyWindow(w);
      return created.error();
    }
    (*created).reset();
    return {};
  }

  std::vector<Record> records() const { return readRecords(log_); }
  std::vector<std::string> recorded(const std::string& kind) const { return textsOf(records(), kind); }

  TempDir tmp_{"sorvek-loader"};
  // The executable's folder; a fixed-version runtime may be placed inside.
  fs::path install_ = runtimeRoot() / ("install-" + std::to_string(++testCount_));
  static inline int testCount_ = 0;
  fs::path log_ = tmp_.path() / "webview2.log";
};

}  // namespace

TEST_F(Runtimes, AnInstalledRuntimeHostsTheWindowWithoutTheLoader) {
  const fs::path client = installRuntime(false, kStable, "120.0.2210.91");
  ASSERT_TRUE(create());
  EXPECT_EQ(recorded("client"), std::vector<std::string>{u8(client)});
  EXPECT_EQ(recorded("internal"), std::vector<std::string>{"checkRunningInstance=1 runtimeType=0"});
  EXPECT_EQ(recorded("environment"), std::vector<std::string>{options().dataPath});
  EXPECT_TRUE(recorded("loader").empty());
  EXPECT_FALSE(recorded("controller").empty());  // the rest of the host as with the loader
}

TEST_F(Runtimes, InstallsThatCannotServeArePassedOver) {
  struct Case {
    const char* what;
    const char* machinePv;
    bool machineDll;
  } cases[] = {
      {"a machine install whose client DLL is gone", "120.0.2210.91", false},
      {"a machine install recorded as 0.0.0.0", "0.0.0.0", true},
      {"a machine install older than the oldest that can host", "86.0.615.99", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetRuntimes();
    fs::remove(log_);
    installRuntime(false, kStable, c.machinePv, c.machineDll ? SORVEK_FAKE_LOADER : nullptr);
    const fs::path user = installRuntime(true, kStable, "121.0.2277.106");
    ASSERT_TRUE(create());
    EXPECT_EQ(recorded("client"), std::vector<std::string>{u8(user)});
  }
}

TEST_F(Runtimes, ChannelsInTheirOrderOrTheOtherWayWhenAsked) {
  const fs::path stable = installRuntime(true, kStable, "120.0.2210.91");
  const fs::path beta = installRuntime(false, kBeta, "122.0.2365.8");
  ASSERT_TRUE(create());
  EXPECT_EQ(recorded("client"), std::vector<std::string>{u8(stable)});
  fs::remove(log_);
  setEnv("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1");
  ASSERT_TRUE(create());
  EXPECT_EQ(recorded("client"), std::vector<std::string>{u8(beta)});
}

TEST_F(Runtimes, AFixedVersionFolderNamedByTheEnvironment) {
  installRuntime(false, kStable, "120.0.2210.91");  // not used while the setting names a folder
  // Relative to the executable's folder, as the official loader takes it.
  const fs::path fixed = install_ / fromU8("fixed runtime 歌");
  const fs::path client = fromU8(clientDllPath(u8(fixed)));
  fs::create_directories(client.parent_path());
  fs::copy_file(fromU8(SORVEK_FAKE_LOADER), client);
  setEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "fixed runtime 歌");
  auto created = create();
  ASSERT_TRUE(created) << created.error().what;
  EXPECT_EQ(recorded("client"), std::vector<std::string>{u8(client)});
  EXPECT_EQ(recorded("internal"), std::vector<std::string>{"checkRunningInstance=1 runtimeType=1"});
}

TEST_F(Runtimes, MissingOnlyWhenNoRuntimeIsThere) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    os::WebViewError::Kind want;
    const char* named;  // a part of what the error names
  } cases[] = {
      {"nothing registered", [] {}, os::WebViewError::EngineMissing, "no WebView2 runtime"},
      {"a fixed-version folder without a runtime",
       [&] { setEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", u8(tmp_.path() / "empty").c_str()); },
       os::WebViewError::EngineMissing, "no WebView2 runtime"},
      {"only a runtime too old to host", [&] { installRuntime(false, kStable, "85.0.564.70"); },
       os::WebViewError::SetupFailed, "85.0.564.70"},
      {"a client DLL whose entry point has another name",
       [&] { installRuntime(false, kStable, "130.0.1.0", SORVEK_NO_ENTRY_CLIENT); },
       os::WebViewError::SetupFailed, "no entry point"},
      {"Microsoft Edge's own folder named as the runtime",
       [] { setEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91"); },
       os::WebViewError::SetupFailed, "Edge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetRuntimes();
    for (const char* name : kLoaderSettings) unsetEnv(name);
    c.arrange();
    auto created = create();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, c.want) << created.error().what;
    EXPECT_NE(created.error().what.find(c.named), std::string::npos) << created.error().what;
  }
}

TEST_F(Runtimes, AWindowThatCannotBeMadeIsNoMissingRuntime) {
  installRuntime(false, kStable, "120.0.2210.91");
  os::WindowOptions o = options();
  o.className = "";  // no class of that name can be registered: no window
  auto created = os::createWebView(o);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, os::WebViewError::WindowFailed) << created.error().what;
  EXPECT_TRUE(recorded("client").empty());  // WebView2 was never asked
}

TEST_F(Runtimes, TheLoaderBesideTheExecutableComesFirst) {
  // A runtime that would fail if it were taken: the loader is used and the
  // registry's runtime never is.
  installRuntime(false, kStable, "130.0.1.0", SORVEK_NO_ENTRY_CLIENT);
  const fs::path loader = install_ / "WebView2Loader.dll";
  fs::copy_file(fromU8(SORVEK_FAKE_LOADER), loader);
  ASSERT_TRUE(create());
  EXPECT_EQ(recorded("loader"), std::vector<std::string>{u8(loader)});
  EXPECT_TRUE(recorded("client").empty());
}

TEST_F(Runtimes, TheShellWithoutTheLoaderServesThePageAsWithIt) {
  const fs::path client = installRuntime(false, kStable, "120.0.2210.91");
  Install in(/*loader=*/false);
  in.script("http 200\nout READY\nhang\n");
  ShellRun run(in);
  ASSERT_TRUE(run.awaitPage());
  const std::vector<Record> rs = run.records();
  EXPECT_EQ(textsOf(rs, "client"), std::vector<std::string>{u8(client)});
  EXPECT_EQ(textsOf(rs, "internal"), std::vector<std::string>{"checkRunningInstance=1 runtimeType=0"});
  EXPECT_EQ(textsOf(rs, "environment"),
            std::vector<std::string>{joinPath(Flavor::Windows, {u8(in.data()), "webview"})});
  EXPECT_EQ(textsOf(rs, "html"), std::vector<std::string>{std::string(kLoadingPage)});

  // A page call: echoed, then answered, as with the loader.
  const std::string call = R"({"id":1,"method":"sorvekNoSuchThing","params":[]})";
  run.pagePosts(call);
  ASSERT_TRUE(run.await("execute", resolveScript(1, "null")));
  const std::vector<Record> after = run.records();
  const size_t at = indexOf(after, "message", call);
  ASSERT_NE(at, kNone);
  EXPECT_EQ(after[at + 1], (Record{"post", call}));
  EXPECT_EQ(violations(after), std::vector<Record>{});
  EXPECT_EQ(run.close(), DWORD(0));
}
