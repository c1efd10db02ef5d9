// Runs of the real "Sorvek Music.exe" under Wine, started from temporary
// install folders: the fixture server as its interpreter, the stand-in
// WebView2 (fake_webview2.cpp) beside it unless told otherwise, a data folder
// of its own. SORVEK_SHELL_EXE and SORVEK_FAKE_LOADER name the built files.
#pragma once
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "os/sysinfo.h"
#include "win/utf16.h"
#include "../wintest.h"
#include "window_testkit.h"

namespace sorvek::test {

using namespace std::chrono_literals;

// Every process of the system, by its process list.
inline std::vector<PROCESSENTRY32W> processList() {
  std::vector<PROCESSENTRY32W> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) out.push_back(e);
  CloseHandle(snap);
  return out;
}

// The server processes (python.exe) whose parent is pid, by the system's
// process list, which keeps a parent's id after the parent has ended.
inline std::vector<DWORD> childrenOf(DWORD pid) {
  std::vector<DWORD> out;
  for (const PROCESSENTRY32W& e : processList())
    if (e.th32ParentProcessID == pid && _wcsicmp(e.szExeFile, L"python.exe") == 0) out.push_back(e.th32ProcessID);
  return out;
}

// The processes whose executable lies in this folder.
inline std::vector<DWORD> runningFrom(const fs::path& folder) {
  std::vector<DWORD> out;
  const std::wstring prefix = folder.wstring() + L"\\";
  for (const PROCESSENTRY32W& e : processList()) {
    Handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
    wchar_t image[MAX_PATH * 2];
    DWORD size = DWORD(std::size(image));
    if (p && QueryFullProcessImageNameW(p.h, 0, image, &size) &&
        _wcsnicmp(image, prefix.c_str(), prefix.size()) == 0)
      out.push_back(e.th32ProcessID);
  }
  return out;
}

// An install folder holding the real executable (or another build of the
// same entry, under the same name), with the fixture server as its
// interpreter and, unless told otherwise, the stand-in loader.
class Install {
 public:
#ifdef SORVEK_SHELL_EXE
  explicit Install(bool loader = true) : Install(fromU8(SORVEK_SHELL_EXE), loader) {}
#endif
  explicit Install(const fs::path& exe, bool loader = true) : fixture_("Sorvek 音乐") {
    fs::copy_file(exe, root() / "Sorvek Music.exe");
    if (loader) fs::copy_file(fromU8(SORVEK_FAKE_LOADER), root() / "WebView2Loader.dll");
    fs::create_directories(data());
  }
  // Every shell of this folder has ended by now (each run waits for its
  // own): nothing started from it may still run, however it was started.
  ~Install() {
    for (DWORD pid : runningFrom(root())) {
      Handle p(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
      if (p && WaitForSingleObject(p.h, 5000) == WAIT_TIMEOUT) {
        ADD_FAILURE() << "process " << pid << " from the install folder outlived its shell";
        TerminateProcess(p.h, 99);
      }
    }
  }
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;
  fs::path root() const { return fixture_.rootPath(); }
  fs::path data() const { return fixture_.temp().path() / "data"; }
  // The temporary folder around it, and a file there for the tests' own records.
  fs::path folder() const { return fixture_.temp().path(); }
  fs::path file(const std::string& name) const { return folder() / fromU8(name); }
  // A file in the install folder, which the server's directives name relatively.
  fs::path inRoot(const std::string& name) const { return root() / name; }
  void script(const std::string& directives) { fixture_.script(directives); }
  void removeInterpreter() { fs::remove(fixture_.interpreter()); }

 private:
  FixtureInstall fixture_;
};

inline bool steeredByTests(const std::string& entry) {
  static const char* const names[] = {"SORVEK_DATA_DIR", "SORVEK_DEBUG", "SORVEK_ALLOW_MULTI",
                                      kFakeLogVar,       kFakeCommandsVar, kFakeFailVar,
                                      kFakeProbeVar,     "SORVEK_URL_RECORD"};
  for (const char* n : names) {
    const size_t len = std::strlen(n);
    if (entry.size() > len && entry[len] == '=' && _strnicmp(entry.c_str(), n, len) == 0) return true;
  }
  return false;
}

// One start of the shell. Its own record of the stand-in's calls, its own
// command file, its standard error in a file. A run still going when the
// test ends is killed (its job then ends the server).
class ShellRun {
 public:
  explicit ShellRun(const Install& in, const std::vector<std::string>& env = {}) {
    static int counter = 0;
    const std::string tag = std::to_string(++counter);
    log_ = in.file("webview2-" + tag + ".log");
    crashLog_ = in.data() / "crash.log";
    commands_ = in.file("commands-" + tag + ".txt");
    errors_ = in.file("stderr-" + tag + ".txt");

    std::vector<std::string> entries;
    for (const std::string& e : os::environmentEntries())
      if (!steeredByTests(e)) entries.push_back(e);
    entries.push_back("SORVEK_DATA_DIR=" + u8(in.data()));
    entries.push_back(std::string(kFakeLogVar) + "=" + u8(log_));
    entries.push_back(std::string(kFakeCommandsVar) + "=" + u8(commands_));
    entries.insert(entries.end(), env.begin(), env.end());
    std::wstring block;
    for (const std::string& e : entries) block += os::win::toUtf16(e) + L'\0';
    block += L'\0';

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));
    Handle err(CreateFileW(errors_.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, 0, nullptr));
    EXPECT_TRUE(nul && err);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.h;
    si.hStdOutput = nul.h;
    si.hStdError = err.h;
    const std::wstring exe = (in.root() / "Sorvek Music.exe").wstring();
    std::wstring commandLine = L"\"" + exe + L"\"";
    PROCESS_INFORMATION pi{};
    const std::wstring workDir = in.folder().wstring();
    if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       block.data(), workDir.c_str(), &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
      pid_ = pi.dwProcessId;
    } else {
      ADD_FAILURE() << "the shell did not start: " << GetLastError();
    }
  }

  ~ShellRun() {
    if (::testing::Test::HasFailure()) {
      // What the shell and its servers said, to tell a failure's cause.
      std::printf("--- crash.log\n%s--- standard error of the shell\n%s--- WebView2 calls\n%s---\n",
                  readText(crashLog_).c_str(), readText(errors_).c_str(), readText(log_).c_str());
      std::fflush(stdout);
    }
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      ADD_FAILURE() << "the shell was still running at the end of the test";
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
    // That no server outlives it is checked by its install folder (~Install).
  }
  ShellRun(const ShellRun&) = delete;
  ShellRun& operator=(const ShellRun&) = delete;

  DWORD pid() const { return pid_; }
  HANDLE process() const { return process_; }

  // The exit status, or none while it still runs after `limit`.
  std::optional<DWORD> exitStatus(std::chrono::milliseconds limit = 15s) const {
    if (!process_ || WaitForSingleObject(process_, DWORD(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  // Its window, once there.
  HWND window(std::chrono::milliseconds limit = 20s) const {
    HWND found = nullptr;
    eventually([&] {
      std::vector<HWND> all = webviewWindows(pid_);
      found = all.empty() ? nullptr : all.front();
      return found != nullptr;
    }, limit);
    return found;
  }

  std::vector<Record> records() const { return readRecords(log_); }
  bool logged(const std::string& kind, const std::string* text = nullptr) const {
    return indexOf(records(), kind, text) != kNone;
  }
  // Waits for a record of that kind (and text).
  bool await(const std::string& kind, std::optional<std::string> text = std::nullopt,
             std::chrono::milliseconds limit = 20s) const {
    return eventually([&] { return logged(kind, text ? &*text : nullptr); }, limit);
  }
  // Waits until the server's page has loaded in the window.
  bool awaitPage(std::chrono::milliseconds limit = 20s) const {
    return eventually([&] {
      for (const std::string& t : textsOf(records(), "completed"))
        if (t.rfind("http://", 0) == 0) return true;
      return false;
    }, limit);
  }
  // Raises WebMessageReceived in the shell with this text, from the current document.
  void pagePosts(const std::string& text) const { appendLine(commands_, "message " + text); }
  // Any other command for the stand-in (see fake_webview2.cpp).
  void page(const std::string& command) const { appendLine(commands_, command); }
  void pagePostsNonString(const std::string& json) const { appendLine(commands_, "nonstring " + json); }

  std::string errors() const { return readText(errors_); }
  bool logExists() const { return fs::exists(log_); }

  // Closes the window as its close button does, and waits for the end.
  std::optional<DWORD> close() const {
    HWND w = window(1s);
    if (!w) return exitStatus(1ms);
    PostMessageW(w, WM_CLOSE, 0, 0);
    return exitStatus();
  }

 private:
  fs::path log_, commands_, errors_, crashLog_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

}  // namespace sorvek::test
