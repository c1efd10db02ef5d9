// The window reaching WebView2 without Microsoft's loader beside it: the
// runtimes the test registers in this prefix's registry (32-bit view, per
// machine and per user) as the updater records them, each a copy of the
// stand-in as the runtime's client DLL. The stand-in records which copy was
// called and with what.
//
// Wine starts every program elevated. The cases of an ordinary user's
// process (Runtimes) run with the limited half of that token, through
// limited_run; those of an elevated process (ElevatedRuntimes) run as Wine
// starts them. Each checks that it runs the way it is meant to.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/paths.h"
#include "base/page_codec.h"
#include "base/pathjoin.h"
#include "base/texts.h"
#include "base/webview2_runtime.h"
#include "os/desktop.h"
#include "os/window.h"
#include "shell_run.h"
#include "win/security.h"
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
                                       "WEBVIEW2_CHANNEL_SEARCH_KIND",       "WEBVIEW2_RELEASE_CHANNELS",
                                       "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_USER_DATA_FOLDER"};
// What the tests set that a value of the registry names.
constexpr const char* kPlacesVar = "SORVEK_TEST_PLACE";

const std::string kClients = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
const std::string kClientState = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";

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

void setValue(bool perUser, const std::string& key, const std::string& name, const std::string& value,
              DWORD type = REG_SZ) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, fromU8(key).wstring().c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k, nullptr),
            ERROR_SUCCESS)
      << key;
  const std::wstring w = fromU8(value).wstring();
  RegSetValueExW(k, fromU8(name).wstring().c_str(), 0, type, reinterpret_cast<const BYTE*>(w.c_str()),
                 DWORD((w.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

// The process's current folder, back to what it was when this goes.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& to) : was_(fs::current_path()) { fs::current_path(to); }
  ~CurrentFolder() { fs::current_path(was_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path was_;
};

// Whether a module of that file is loaded in this process.
bool loadedHere(const fs::path& dll) { return GetModuleHandleW(dll.wstring().c_str()) != nullptr; }

class Runtimes : public ::testing::Test {
 protected:
  // How the test process must run for the cases of the fixture.
  virtual bool elevated() const { return false; }

  void SetUp() override {
    ASSERT_EQ(os::win::processElevated(), elevated())
        << (elevated() ? "run as Wine starts programs, elevated" : "run through limited_run");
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
    unsetEnv(kPlacesVar);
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
    record(perUser, channel, pv, u8(folder));
    return dll;
  }

  // The updater's two values of an install, its folder as given.
  void record(bool perUser, const std::string& channel, const std::string& pv, const std::string& folder,
              DWORD type = REG_SZ) {
    setValue(perUser, kClients + channel, "pv", pv);
    setValue(perUser, kClientState + channel, "EBWebView", folder, type);
  }

  // A copy of the stand-in as the client DLL of a runtime in `folder`.
  static fs::path plant(const fs::path& folder) {
    const fs::path dll = fromU8(clientDllPath(u8(folder)));
    fs::create_directories(dll.parent_path());
    fs::copy_file(fromU8(SORVEK_FAKE_LOADER), dll, fs::copy_options::overwrite_existing);
    return dll;
  }

  os::WindowOptions options() const {
    os::WindowOptions o;
    o.dataPath = u8(tmp_.path() / "data" / "webview");
    o.title = "Sorvek 音乐";
    o.className = "webview";
    o.width = 800;
    o.height = 600;
    o.loaderFolder = loaderFolder_.value_or(u8(install_));  // no WebView2Loader.dll there unless a test puts it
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
  std::optional<std::string> loaderFolder_;  // the executable's folder as the window is told it, when not install_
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
  // The user's settings are the loader's to read, as they are Microsoft's.
  setEnv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--lang=zh-CN");
  ASSERT_TRUE(create());
  EXPECT_EQ(recorded("loader"), std::vector<std::string>{u8(loader)});
  EXPECT_TRUE(recorded("client").empty());
  EXPECT_EQ(os::getEnv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--lang=zh-CN");
}

TEST_F(Runtimes, ARegistryFolderOfTheExpandingKindIsExpandedFirst) {
  const fs::path client = installRuntime(false, kStable, "120.0.2210.91");
  const fs::path folder = client.parent_path().parent_path().parent_path();  // ...\EBWebView\x64\the DLL
  setEnv(kPlacesVar, u8(folder.parent_path()).c_str());
  record(false, kStable, "120.0.2210.91", std::string("%") + kPlacesVar + "%\\" + u8(folder.filename()),
         REG_EXPAND_SZ);
  auto created = create();
  ASSERT_TRUE(created) << created.error().what;
  EXPECT_EQ(recorded("client"), std::vector<std::string>{u8(client)});
}

// What the search for a runtime is told through a setting that names a
// place relative to the current folder, to a drive's current folder or to
// the current drive's root: refused, and the DLL planted there, where the
// system would find it, is never loaded. So is a loader whose folder comes
// relatively (the executable's folder never does).
TEST_F(Runtimes, SettingsThatNameNoFullLocalPathLoadNothingFromThere) {
  const fs::path cwd = tmp_.path() / "current";
  fs::create_directories(cwd);
  const CurrentFolder in(cwd);
  const std::string full = u8(fs::current_path());
  ASSERT_TRUE(full.size() > 3 && full[1] == ':' && full[2] == '\\') << full;
  const std::string drive = full.substr(0, 2), rooted = full.substr(2);

  struct Case {
    const char* what;
    std::function<void(const std::string& sub)> arrange;  // sub: the planted runtime's folder in the current one
    os::WebViewError::Kind want;
    const char* named;  // a part of what the error names
  } cases[] = {
      {"the registry's folder relative to the current folder",
       [&](const std::string& sub) { record(false, kStable, "120.0.2210.91", sub); },
       os::WebViewError::SetupFailed, "relative to the current folder"},
      {"the registry's folder relative to its drive's current folder",
       [&](const std::string& sub) { record(false, kStable, "120.0.2210.91", drive + sub); },
       os::WebViewError::SetupFailed, "current folder of its drive"},
      {"the registry's folder relative to the current drive's root",
       [&](const std::string& sub) { record(false, kStable, "120.0.2210.91", rooted + "\\" + sub); },
       os::WebViewError::SetupFailed, "root of the current drive"},
      {"a per-user folder relative to the current folder, with no other install",
       [&](const std::string& sub) { record(true, kStable, "120.0.2210.91", sub); },
       os::WebViewError::SetupFailed, "relative to the current folder"},
      {"a plain text value holding a variable, taken as it is written",
       [&](const std::string& sub) {
         setEnv(kPlacesVar, (full + "\\" + sub).c_str());
         record(false, kStable, "120.0.2210.91", std::string("%") + kPlacesVar + "%");
       },
       os::WebViewError::SetupFailed, "unexpanded"},
      {"an expanding value that expands to a relative folder",
       [&](const std::string& sub) {
         setEnv(kPlacesVar, sub.c_str());
         record(false, kStable, "120.0.2210.91", std::string("%") + kPlacesVar + "%", REG_EXPAND_SZ);
       },
       os::WebViewError::SetupFailed, "relative to the current folder"},
      {"the environment's folder relative to its drive's current folder",
       [&](const std::string& sub) { setEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", (drive + sub).c_str()); },
       os::WebViewError::SetupFailed, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"},
      {"the environment's folder relative to the current drive's root",
       [&](const std::string& sub) {
         setEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", (rooted + "\\" + sub).c_str());
       },
       os::WebViewError::SetupFailed, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"},
      {"the environment's plainly relative folder: the executable's, not the current one",
       [&](const std::string& sub) { setEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", sub.c_str()); },
       os::WebViewError::EngineMissing, "install-"},
      {"the loader's folder given relatively",
       [&](const std::string& sub) { loaderFolder_ = sub; },
       os::WebViewError::EngineMissing, "WebView2Loader.dll was not loaded"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetRuntimes();
    for (const char* name : kLoaderSettings) unsetEnv(name);
    fs::remove(log_);
    loaderFolder_.reset();
    const std::string sub = "sub" + std::to_string(++n);
    // A runtime there, and a loader as the executable's folder would hold it.
    const fs::path planted = plant(cwd / sub), plantedLoader = cwd / sub / "WebView2Loader.dll";
    fs::copy_file(fromU8(SORVEK_FAKE_LOADER), plantedLoader);
    c.arrange(sub);
    auto created = create();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, c.want) << created.error().what;
    EXPECT_NE(created.error().what.find(c.named), std::string::npos) << created.error().what;
    EXPECT_FALSE(loadedHere(planted));
    EXPECT_FALSE(loadedHere(plantedLoader));
    EXPECT_TRUE(records().empty());  // no copy of the stand-in was called
  }
  loaderFolder_.reset();

  // The plants were within reach: the search the shell no longer falls back
  // on loads a DLL given relatively from the current folder.
  const fs::path reachable = plant(cwd / "reachable");
  const std::wstring relative = fromU8(clientDllPath("reachable")).wstring();
  HMODULE m = LoadLibraryExW(relative.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_NE(m, nullptr);
  EXPECT_TRUE(loadedHere(reachable));
  if (m) FreeLibrary(m);
}

TEST_F(Runtimes, NoLibraryIsFoundByNameInTheShellsCurrentFolder) {
  Install in(/*loader=*/true);
  in.script("http 200\nout READY\nhang\n");
  // In the shell's working folder, where the usual search finds it.
  const std::string name = "sorvek-planted-" + std::to_string(GetCurrentProcessId()) + ".dll";
  const fs::path planted = in.folder() / name;
  fs::copy_file(fromU8(SORVEK_NO_ENTRY_CLIENT), planted);
  {
    // The web engine asks for a library by its name alone, from inside the shell.
    ShellRun run(in, {std::string(kFakeProbeVar) + "=" + name});
    ASSERT_TRUE(run.await("probe"));
    EXPECT_EQ(textsOf(run.records(), "probe"), std::vector<std::string>{"none"});
    EXPECT_EQ(run.close(), DWORD(0));
  }
  // This process keeps the usual search: from the same folder it finds the plant.
  const CurrentFolder at(in.folder());
  HMODULE m = LoadLibraryW(fromU8(name).wstring().c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(loadedHere(planted));
  FreeLibrary(m);
}

// An elevated process reads neither the user's registry nor the user's
// WEBVIEW2_* variables, which the same user may write unelevated, and
// leaves none of those variables to the web engine.
class ElevatedRuntimes : public Runtimes {
 protected:
  bool elevated() const override { return true; }

  // No WEBVIEW2_* variable is left, whatever the case of its name.
  static std::vector<std::string> engineSettings() {
    std::vector<std::string> out;
    for (const std::string& e : os::environmentEntries())
      if (e.size() > 9 && _strnicmp(e.c_str(), "WEBVIEW2_", 9) == 0) out.push_back(e);
    return out;
  }
};

TEST_F(ElevatedRuntimes, TheUsersOwnSettingsAreIgnored) {
  struct Case {
    const char* what;
    std::function<fs::path()> arrange;  // the client DLL that must be used; none: the error below
    os::WebViewError::Kind want;  // and what the error names, when no client DLL is to be used
    const char* named;
  } cases[] = {
      {"a per-user install alone", [&] { installRuntime(true, kStable, "121.0.2277.106"); return fs::path(); },
       os::WebViewError::EngineMissing, "elevated"},
      {"the user's stable before the machine's beta",
       [&] {
         installRuntime(true, kStable, "121.0.2277.106");
         return installRuntime(false, kBeta, "122.0.2365.8");
       },
       os::WebViewError::SetupFailed, ""},
      {"a fixed-version folder the environment names",
       [&] {
         const fs::path fixed = plant(install_ / "fixed");
         setEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", u8(fixed.parent_path().parent_path().parent_path()).c_str());
         return installRuntime(false, kStable, "120.0.2210.91");
       },
       os::WebViewError::SetupFailed, ""},
      {"the least stable channel first, as the environment asks",
       [&] {
         setEnv("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1");
         setEnv("webview2_channel_search_kind", "1");  // the system's names know no case
         installRuntime(false, kBeta, "122.0.2365.8");
         return installRuntime(false, kStable, "120.0.2210.91");
       },
       os::WebViewError::SetupFailed, ""},
      {"a machine folder of the expanding kind, whose variables are the user's",
       [&] {
         const fs::path client = installRuntime(false, kStable, "120.0.2210.91");
         const fs::path folder = client.parent_path().parent_path().parent_path();
         setEnv(kPlacesVar, u8(folder.parent_path()).c_str());
         record(false, kStable, "120.0.2210.91", std::string("%") + kPlacesVar + "%\\" + u8(folder.filename()),
                REG_EXPAND_SZ);
         return fs::path();
       },
       os::WebViewError::SetupFailed, "unexpanded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetRuntimes();
    for (const char* name : kLoaderSettings) unsetEnv(name);
    fs::remove(log_);
    const fs::path want = c.arrange();
    auto created = create();
    if (want.empty()) {
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error().kind, c.want) << created.error().what;
      EXPECT_NE(created.error().what.find(c.named), std::string::npos) << created.error().what;
      EXPECT_TRUE(recorded("client").empty());
    } else {
      ASSERT_TRUE(created) << created.error().what;
      EXPECT_EQ(recorded("client"), std::vector<std::string>{u8(want)});
      EXPECT_EQ(recorded("internal"), std::vector<std::string>{"checkRunningInstance=1 runtimeType=0"});
    }
    EXPECT_EQ(engineSettings(), std::vector<std::string>{});
  }
}

TEST_F(ElevatedRuntimes, TheLoaderBesideTheExecutableSeesNoneOfTheUsersSettings) {
  const fs::path loader = install_ / "WebView2Loader.dll";
  fs::copy_file(fromU8(SORVEK_FAKE_LOADER), loader);
  setEnv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--renderer-cmd-prefix=C:\\planted.exe");
  setEnv("WEBVIEW2_USER_DATA_FOLDER", u8(tmp_.path() / "elsewhere").c_str());
  setEnv("Webview2_Browser_Executable_Folder", u8(tmp_.path() / "elsewhere").c_str());
  // Names that only look alike stay.
  setEnv("WEBVIEW2", "kept");
  setEnv("SORVEK_WEBVIEW2_X", "kept");
  ASSERT_TRUE(create());
  EXPECT_EQ(recorded("loader"), std::vector<std::string>{u8(loader)});
  EXPECT_EQ(engineSettings(), std::vector<std::string>{});
  EXPECT_EQ(os::getEnv("WEBVIEW2"), "kept");
  EXPECT_EQ(os::getEnv("SORVEK_WEBVIEW2_X"), "kept");
  unsetEnv("WEBVIEW2");
  unsetEnv("SORVEK_WEBVIEW2_X");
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
