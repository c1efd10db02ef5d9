// Start-up services on Windows: the library search, COM on the window thread,
// the single-instance mutex, the application identity and the dark title
// bar. Every library but kernel32 is loaded by name from the system folder
// (win/libraries.h).
#include "os/desktop.h"


#include "win/errors.h"
#include "win/libraries.h"
#include "win/utf16.h"

namespace sorvek::os {

Status restrictLibrarySearch() {
  // kernel32's, looked up: systems before Windows 8 have it only with an update.
  const auto setDefault = win::kernel32().SetDefaultDllDirectories;
  if (!setDefault) return failure("SetDefaultDllDirectories is missing: libraries are searched for as before");
  if (!setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return win::systemError("SetDefaultDllDirectories");
  return {};
}

Status initWindowThread() {
  const auto coInitializeEx = win::ole32().CoInitializeEx;
  // WebView2 and the new-style folder dialog need a single-threaded apartment.
  const HRESULT hr = coInitializeEx ? coInitializeEx(nullptr, COINIT_APARTMENTTHREADED) : E_NOINTERFACE;
  if (FAILED(hr)) return failure(win::withHresult("COM could not be initialised", hr));
  return {};
}

void setAppIdentity(std::string_view id) {
  if (const auto setId = win::shell32().SetCurrentProcessExplicitAppUserModelID) setId(win::toUtf16(id).c_str());
}

bool claimSingleInstance(const InstanceIdentity& id) {
  // The handle stays open, never stored, until the process ends: the open
  // mutex is what marks this instance as running.
  const std::wstring name = win::toUtf16(id.mutexName);
  if (!CreateMutexW(nullptr, FALSE, name.c_str()) || GetLastError() != ERROR_ALREADY_EXISTS) return true;

  const win::User32& u = win::user32();
  if (!u.FindWindowW || !u.IsIconic || !u.ShowWindow || !u.SetForegroundWindow) return false;
  // No window yet (the other instance is starting, or shows a message box):
  // this start ends silently.
  HWND running = u.FindWindowW(win::toUtf16(id.windowClass).c_str(), win::toUtf16(id.windowTitle).c_str());
  if (!running) return false;
  if (u.IsIconic(running)) u.ShowWindow(running, SW_RESTORE);
  // This process was just started by the user, so the system lets it hand
  // the foreground on.
  u.SetForegroundWindow(running);
  return false;
}

// The later start finds the window itself (claimSingleInstance): nothing to serve.
void servePresentRequests(const InstanceIdentity&, std::function<void()>) {}

}  // namespace sorvek::os
