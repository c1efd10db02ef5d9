#include "win/webview2_loader.h"

#include <optional>
#include <vector>

#include "base/pathjoin.h"
#include "base/upper_case.h"
#include "base/webview2_runtime.h"
#include "base/windows_path.h"
#include "os/sysinfo.h"
#include "win/errors.h"
#include "win/libraries.h"
#include "win/security.h"
#include "win/utf16.h"

namespace sorvek::os::win {
namespace {

using Started = Result<void, WebViewError>;

// What both the loader and the runtime answer when there is no runtime.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

WebViewError missing(std::string what) { return {WebViewError::EngineMissing, std::move(what)}; }
WebViewError unusable(std::string what) { return {WebViewError::SetupFailed, std::move(what)}; }

bool isFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whose settings steer the search. An elevated process reads neither the
// user's registry nor the user's environment: both are the same user's to
// write without elevation, and what they name is loaded into a process with
// an administrator's rights.
struct Trust {
  RuntimeScope scope;
  bool expandVariables;  // a REG_EXPAND_SZ value's variables, from this process's environment
};

Trust trustOfThisProcess() {
  if (processElevated()) return {RuntimeScope::MachineOnly, false};
  return {RuntimeScope::MachineAndUser, true};
}

// The variables Microsoft's loader and the runtime read (WEBVIEW2_*, the
// name compared as the system compares names), gone from the process's
// environment: the web engine, whichever way it is reached, and every
// process it starts see none of them.
void forgetEngineSettings() {
  std::vector<std::wstring> names;
  for (const std::string& entry : environmentEntries()) {
    const size_t eq = entry.find('=', 1);  // entries of the per-drive folders begin with '='
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    if (upperCaseName(name).rfind("WEBVIEW2_", 0) == 0) names.push_back(toUtf16(name));
  }
  for (const std::wstring& name : names) SetEnvironmentVariableW(name.c_str(), nullptr);
}

// A value's variables expanded; none when the expansion fails.
std::optional<std::wstring> expanded(const std::wstring& text) {
  std::wstring out(text.size() + 1, L'\0');
  for (;;) {
    const DWORD n = ExpandEnvironmentStringsW(text.c_str(), out.data(), DWORD(out.size()));
    if (n == 0) return std::nullopt;
    if (n <= out.size()) {
      out.resize(n - 1);  // n counts the terminating NUL
      return out;
    }
    out.resize(n);
  }
}

// A text value from the registry's 32-bit view, where the updater records
// its installs (WOW6432Node under HKLM on 64-bit Windows). A REG_EXPAND_SZ
// value comes expanded when asked, else as it is stored; either way a '%'
// left in it makes the path rule refuse it.
std::optional<std::string> registryText(bool perUser, const std::string& key, const std::string& value,
                                        bool expandVariables) {
  const Advapi32& a = advapi32();
  HKEY k = nullptr;
  if (a.RegOpenKeyExW(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, toUtf16(key).c_str(), 0,
                      KEY_QUERY_VALUE | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring name = toUtf16(value);
  DWORD type = 0, size = 0;
  std::optional<std::string> out;
  if (a.RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = DWORD(text.size() * sizeof(wchar_t));
    if (a.RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) ==
        ERROR_SUCCESS) {
      text.resize(got / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();  // stored with or without its end
      if (type == REG_EXPAND_SZ && expandVariables) {
        if (std::optional<std::wstring> e = expanded(text)) out = toUtf8(*e);
      } else {
        out = toUtf8(text);
      }
    }
  }
  a.RegCloseKey(k);
  return out;
}

// By its full path, and with the safe search for what it loads in turn:
// its own folder and the system's, never the current folder or PATH. A path
// that is not fully qualified is refused by the system (no other search is
// ever tried), and so is every path on a system without the safe search.
HMODULE loadByFullPath(const std::string& path) {
  return LoadLibraryExW(toUtf16(path).c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

// Microsoft's loader beside the executable: anything short of a started
// environment means the shell cannot have a web view here.
Started throughLoader(const std::string& dll, const std::string& userDataFolder,
                      wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  HMODULE loader = loadByFullPath(dll);
  if (!loader) return missing("WebView2Loader.dll was not loaded");
  auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, wv2::kCreateEnvironmentWithOptions)));
  if (!create) return missing("WebView2Loader.dll has no entry point");
  const HRESULT hr = create(nullptr, toUtf16(userDataFolder).c_str(), nullptr, done);
  if (FAILED(hr)) return missing(withHresult("the environment was refused", hr));  // no runtime, typically
  return {};
}

struct Runtime {
  std::string clientDll;
  int runtimeType;  // 0 installed, 1 a fixed-version folder
};

std::string notFullLocal(const std::string& what, const std::string& path) {
  return what + " is not a full local path (" + std::string(pathKindProblem(windowsPathKind(path))) + "): " + path;
}

// The runtime the shell uses without the loader: a fixed-version folder the
// environment names, or the installed one the registry names. Only a full
// local path is ever looked at or loaded.
Result<Runtime, WebViewError> chooseRuntime(const std::string& installFolder, const Trust& trust) {
  const std::string setting = getEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  if (!setting.empty()) {
    std::string fixed = setting;
    // A relative folder is taken from the executable's, as Microsoft's
    // loader takes it. One relative to a drive's current folder or to the
    // current drive's root ("C:x", "\x") is no such folder: it is refused
    // with the rest.
    if (windowsPathKind(fixed) == WindowsPathKind::Relative && !installFolder.empty())
      fixed = joinPath(Flavor::Windows, {installFolder, fixed});
    if (!isFullLocalPath(fixed))
      return unusable(notFullLocal("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fixed));
    fixed = joinPath(Flavor::Windows, {fixed});
    std::string folded = fixed + "\\";
    for (char& c : folded) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (folded.find("\\edge\\application\\") != std::string::npos)
      return unusable(withHresult("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names Microsoft Edge's own folder, "
                               "which cannot host a web view: " + fixed,
                               HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)));
    std::string dll = clientDllPath(fixed);
    if (!isFile(dll)) return missing("no WebView2 runtime in " + fixed);
    return Runtime{std::move(dll), 1};
  }

  if (!advapi32().complete()) return unusable("advapi32 is incomplete");
  const auto read = [&trust](bool perUser, const std::string& key, const std::string& value) {
    return registryText(perUser, key, value, trust.expandVariables);
  };
  const RuntimeSearch search = findInstalledRuntime(
      channelSearchOrder(getEnv("WEBVIEW2_RELEASE_CHANNELS"), getEnv("WEBVIEW2_CHANNEL_SEARCH_KIND"),
                         getEnv("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE")),
      {read, isFile}, trust.scope);
  if (search.found) return Runtime{search.found->clientDll, 0};
  // An install too old to host a web view is there, but no reinstall of a
  // missing runtime is what the user needs.
  if (!search.tooOld.empty())
    return unusable("the installed WebView2 runtime " + search.tooOld.front().text() + " is older than " +
                    kOldestRuntime.text());
  // So is one recorded where the shell does not load from.
  if (!search.refusedFolders.empty())
    return unusable(notFullLocal("the WebView2 runtime's folder in the registry", search.refusedFolders.front()));
  if (trust.scope == RuntimeScope::MachineOnly)
    return missing("no WebView2 runtime is installed for all users (an elevated process reads no per-user install)");
  return missing("no WebView2 runtime is installed");
}

Started throughRuntime(const std::string& installFolder, const std::string& userDataFolder, const Trust& trust,
                       wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  Result<Runtime, WebViewError> runtime = chooseRuntime(installFolder, trust);
  if (!runtime) return runtime.error();
  if (!isFullLocalPath(runtime->clientDll))  // what chooseRuntime gives is one; this says so where it is loaded
    return unusable(notFullLocal("the runtime's client DLL", runtime->clientDll));
  // Kept for the life of the process, as the environment's objects are its.
  HMODULE client = loadByFullPath(runtime->clientDll);
  if (!client) return unusable(systemError("the runtime's client DLL was not loaded: " + runtime->clientDll).text);
  auto create = reinterpret_cast<wv2::CreateEnvironmentInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(client, wv2::kCreateEnvironmentInternal)));
  // A runtime that renamed its entry point is not a missing runtime.
  if (!create) return unusable("the runtime's client DLL has no entry point: " + runtime->clientDll);
  const HRESULT hr = create(true, runtime->runtimeType, toUtf16(userDataFolder).c_str(), nullptr, done);
  if (hr == kNoRuntime) return missing(withHresult("the runtime found no installation", hr));
  if (FAILED(hr)) return unusable(withHresult("the runtime refused the environment", hr));
  return {};
}

}  // namespace

Started startWebView2Environment(const std::string& loaderFolder, const std::string& userDataFolder,
                                 wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  const Trust trust = trustOfThisProcess();
  if (trust.scope == RuntimeScope::MachineOnly) forgetEngineSettings();
  if (!loaderFolder.empty()) {
    const std::string loader = joinPath(Flavor::Windows, {loaderFolder, "WebView2Loader.dll"});
    if (isFile(loader)) return throughLoader(loader, userDataFolder, done);
  }
  return throughRuntime(loaderFolder, userDataFolder, trust, done);
}

}  // namespace sorvek::os::win
