// The functions the shell uses from each system library, one table per
// library (see syslib.h). Each table is made once, at its first use.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <commdlg.h>
#include <winhttp.h>
#include <iphlpapi.h>

#include "win/syslib.h"

namespace sorvek::os::win {

// Each list is a macro that applies X to every name, so one list can serve several expansions.
// Every line but the last must end in its backslash, and a // comment inside would swallow the
// names after it.
#define SORVEK_USER32_FUNCTIONS(X)                                                                  \
  X(RegisterClassExW) X(UnregisterClassW) X(LoadImageW) X(LoadCursorW) X(CreateWindowExW)           \
  X(DestroyWindow) X(DefWindowProcW) X(GetSystemMetrics) X(ShowWindow) X(UpdateWindow) X(SetFocus)  \
  X(IsIconic) X(SetForegroundWindow) X(GetClientRect) X(SetWindowPos) X(GetWindowLongPtrW)          \
  X(SetWindowLongPtrW) X(GetMessageW) X(TranslateMessage) X(DispatchMessageW) X(PostMessageW)       \
  X(PostThreadMessageW) X(PostQuitMessage) X(FindWindowW) X(MessageBoxW) X(SendMessageW) X(GetParent)   \
  X(GetLastInputInfo) X(GetForegroundWindow) X(GetAncestor)
// Ties together the table's type, the library's file name and the list; callers then reach a
// function as a member, as in user32().GetParent(hook).
SORVEK_SYSTEM_TABLE(User32, L"user32.dll", SORVEK_USER32_FUNCTIONS)

#define SORVEK_SHELL32_FUNCTIONS(X) \
  X(ShellExecuteW) X(SHBrowseForFolderW) X(SHGetPathFromIDListW) X(SetCurrentProcessExplicitAppUserModelID)
SORVEK_SYSTEM_TABLE(Shell32, L"shell32.dll", SORVEK_SHELL32_FUNCTIONS)

#define SORVEK_OLE32_FUNCTIONS(X) X(CoInitializeEx) X(CoTaskMemFree)
SORVEK_SYSTEM_TABLE(Ole32, L"ole32.dll", SORVEK_OLE32_FUNCTIONS)

#define SORVEK_COMDLG32_FUNCTIONS(X) X(GetSaveFileNameW) X(CommDlgExtendedError)
SORVEK_SYSTEM_TABLE(Comdlg32, L"comdlg32.dll", SORVEK_COMDLG32_FUNCTIONS)

#define SORVEK_DWMAPI_FUNCTIONS(X) X(DwmSetWindowAttribute)
SORVEK_SYSTEM_TABLE(Dwmapi, L"dwmapi.dll", SORVEK_DWMAPI_FUNCTIONS)

#define SORVEK_WINHTTP_FUNCTIONS(X)                                                          \
  X(WinHttpOpen) X(WinHttpCrackUrl) X(WinHttpConnect) X(WinHttpOpenRequest) X(WinHttpSetOption) \
  X(WinHttpSetTimeouts) X(WinHttpSetStatusCallback) X(WinHttpAddRequestHeaders) X(WinHttpSendRequest) \
  X(WinHttpReceiveResponse) X(WinHttpQueryHeaders) X(WinHttpCloseHandle)
SORVEK_SYSTEM_TABLE(WinHttp, L"winhttp.dll", SORVEK_WINHTTP_FUNCTIONS)

#define SORVEK_ADVAPI32_FUNCTIONS(X)                                                                \
  X(RegOpenKeyExW) X(RegQueryValueExW) X(RegCloseKey) X(OpenProcessToken) X(GetTokenInformation)    \
  X(GetLengthSid) X(InitializeAcl) X(AddAccessAllowedAce) X(InitializeSecurityDescriptor)           \
  X(SetSecurityDescriptorDacl) X(SetSecurityDescriptorControl)
SORVEK_SYSTEM_TABLE(Advapi32, L"advapi32.dll", SORVEK_ADVAPI32_FUNCTIONS)

// kernel32's functions that are newer than some systems the program may be
// started on: looked up, not imported, so that a missing one is a failure
// the shell reports rather than a program the system refuses to start.
#define SORVEK_KERNEL32_FUNCTIONS(X) X(SetDefaultDllDirectories)
SORVEK_SYSTEM_TABLE(Kernel32, L"kernel32.dll", SORVEK_KERNEL32_FUNCTIONS)

#define SORVEK_WS2_32_FUNCTIONS(X) X(WSAStartup) X(WSAGetLastError) X(socket) X(bind) X(getsockname) X(closesocket)
SORVEK_SYSTEM_TABLE(Ws2_32, L"ws2_32.dll", SORVEK_WS2_32_FUNCTIONS)

#define SORVEK_BCRYPT_FUNCTIONS(X) X(BCryptGenRandom)
SORVEK_SYSTEM_TABLE(Bcrypt, L"bcrypt.dll", SORVEK_BCRYPT_FUNCTIONS)

#define SORVEK_IPHLPAPI_FUNCTIONS(X) X(GetExtendedTcpTable)
SORVEK_SYSTEM_TABLE(IpHlpApi, L"iphlpapi.dll", SORVEK_IPHLPAPI_FUNCTIONS)

const User32& user32();
// Callers test the members they need for null, so a missing folder chooser does not stop
// openURL().
const Shell32& shell32();
// pickFolder() needs CoTaskMemFree from here to free the item list that shell32 hands it.
const Ole32& ole32();
// Without GetSaveFileNameW, askSavePath() answers as if the user had cancelled.
const Comdlg32& comdlg32();
const Dwmapi& dwmapi();
// HttpClient's constructor tests complete() once and otherwise leaves its session null; get()
// checks the session first, so the request code and its callbacks call members untested.
const WinHttp& winhttp();
// Having the table does not start the socket library: WSAStartup must succeed before socket() is
// called, which net.cpp's socketsReady() sees to.
const Ws2_32& ws2_32();
// Keys from RegOpenKeyExW are closed with RegCloseKey, but a token from OpenProcessToken with
// CloseHandle.
const Advapi32& advapi32();
// BCryptGenRandom returns an NTSTATUS and does not report through GetLastError, so systemError()'s
// default code does not suit it.
const Bcrypt& bcrypt();
// GetExtendedTcpTable returns its error code directly. The table can grow between asking for its
// size and fetching it.
const IpHlpApi& iphlpapi();
// Holds only what must be looked up; older kernel32 functions such as CreateFileW are called by
// their plain names.
const Kernel32& kernel32();

}  // namespace sorvek::os::win
