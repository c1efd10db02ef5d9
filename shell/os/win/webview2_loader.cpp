#include "win/webview2_loader.h"

#include <optional>

#include "base/pathjoin.h"
#include "base/webview2_runtime.h"
#include "os/sysinfo.h"
#include "win/errors.h"
#include "win/libraries.h"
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

// A text value from the registry's 32-bit view, where the updater records
// its installs (WOW6432Node under HKLM on 64-bit Windows).
std::optional<std::string> registryText(bool perUser, const std::string& key, const std::string& value) {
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
      out = toUtf8(text);
    }
  }
  a.RegCloseKey(k);
  return out;
}

// By its full path, and with the safe search for what it loads in turn:
// its own folder and the system's, never the current folder or PATH.
HMODULE loadByFullPath(const std::string& path) {
  const std::wstring wide = toUtf16(path);
  HMODULE m = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  // Systems that predate the safe search flags refuse them outright.
  if (!m && GetLastError() == ERROR_INVALID_PARAMETER)
    m = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return m;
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

// The runtime the shell uses without the loader: a fixed-version folder the
// environment names, or the installed one the registry names.
Result<Runtime, WebViewError> chooseRuntime(const std::string& installFolder) {
  std::string fixed = getEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  if (!fixed.empty()) {
    // A relative folder is taken from the executable's.
    const bool absolute = (fixed.size() > 1 && fixed[1] == ':') || fixed[0] == '\\' || fixed[0] == '/';
    if (!absolute && !installFolder.empty()) fixed = joinPath(Flavor::Windows, {installFolder, fixed});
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
  const RuntimeSearch search = findInstalledRuntime(
      channelSearchOrder(getEnv("WEBVIEW2_RELEASE_CHANNELS"), getEnv("WEBVIEW2_CHANNEL_SEARCH_KIND"),
                         getEnv("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE")),
      {registryText, isFile});
  if (search.found) return Runtime{search.found->clientDll, 0};
  // An install too old to host a web view is there, but no reinstall of a
  // missing runtime is what the user needs.
  if (!search.tooOld.empty())
    return unusable("the installed WebView2 runtime " + search.tooOld.front().text() + " is older than " +
                    kOldestRuntime.text());
  return missing("no WebView2 runtime is installed");
}

Started throughRuntime(const std::string& installFolder, const std::string& userDataFolder,
                       wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  Result<Runtime, WebViewError> runtime = chooseRuntime(installFolder);
  if (!runtime) return runtime.error();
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
  if (!loaderFolder.empty()) {
    const std::string loader = joinPath(Flavor::Windows, {loaderFolder, "WebView2Loader.dll"});
    if (isFile(loader)) return throughLoader(loader, userDataFolder, done);
  }
  return throughRuntime(loaderFolder, userDataFolder, done);
}

}  // namespace sorvek::os::win
