// Start-up services on Windows: COM on the window thread, the single-instance
// mutex, the application identity and the dark title bar. Every library but
// kernel32 is loaded by name from the system folder (win/syslib.h).
#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include "../shell.h"
#include "../startup.h"
#include "desktop.h"
#include "win/syslib.h"
#include "win/utf16.h"

namespace sorvek::os {

using win::sysProc;

void initWindowThread() {
  using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
  static const auto coInitializeEx = sysProc<CoInitializeExFn>(L"ole32.dll", "CoInitializeEx");
  // WebView2 and the new-style folder dialog need a single-threaded apartment.
  const HRESULT hr = coInitializeEx ? coInitializeEx(nullptr, COINIT_APARTMENTTHREADED) : E_NOINTERFACE;
  if (FAILED(hr)) {
    std::fprintf(stderr, "Sorvek Music: warning: COM could not be initialised (0x%08lx)\n",
                 static_cast<unsigned long>(hr));
    std::fflush(stderr);
  }
}

void setAppIdentity(std::string_view id) {
  using SetIdFn = HRESULT(WINAPI*)(PCWSTR);
  static const auto setId = sysProc<SetIdFn>(L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID");
  if (setId) setId(win::toUtf16(id).c_str());
}

void useDarkTitleBar(void* window) {
  using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static const auto setAttribute = sysProc<DwmSetWindowAttributeFn>(L"dwmapi.dll", "DwmSetWindowAttribute");
  constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
  const BOOL on = TRUE;
  if (setAttribute) setAttribute(static_cast<HWND>(window), kUseImmersiveDarkMode, &on, sizeof on);
}

bool claimSingleInstance() {
  // The handle stays open, never stored, until the process ends: the open
  // mutex is what marks this instance as running.
  const std::wstring name = win::toUtf16(instanceMutexName);
  if (!CreateMutexW(nullptr, FALSE, name.c_str()) || GetLastError() != ERROR_ALREADY_EXISTS)
    return true;

  static const auto findWindow = sysProc<decltype(&::FindWindowW)>(L"user32.dll", "FindWindowW");
  static const auto isIconic = sysProc<decltype(&::IsIconic)>(L"user32.dll", "IsIconic");
  static const auto showWindow = sysProc<decltype(&::ShowWindow)>(L"user32.dll", "ShowWindow");
  static const auto setForeground =
      sysProc<decltype(&::SetForegroundWindow)>(L"user32.dll", "SetForegroundWindow");
  if (!findWindow || !isIconic || !showWindow || !setForeground) return false;
  // No window yet (the other instance is starting, or shows a message box):
  // this start ends silently.
  HWND running = findWindow(win::toUtf16(windowClassName).c_str(), win::toUtf16(appTitle).c_str());
  if (!running) return false;
  if (isIconic(running)) showWindow(running, SW_RESTORE);
  // This process was just started by the user, so the system lets it hand
  // the foreground on.
  setForeground(running);
  return false;
}

// The later start finds the window itself (claimSingleInstance): nothing to serve.
void servePresentRequests(std::function<void()>) {}

std::string noWebViewMessage() { return std::string(kNoWebView2); }
std::string webViewHelpURL() { return std::string(kWebView2DownloadPage); }

}  // namespace sorvek::os
