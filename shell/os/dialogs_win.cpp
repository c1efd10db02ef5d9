// The native services on Windows: user32, shell32 and ole32 are loaded from
// the system folder at first use (the executable imports only kernel32).
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "../shell.h"
#include "dialogs.h"
#include "win/syslib.h"
#include "win/utf16.h"

namespace sorvek::os {

void alert(const std::string& text) {
  static const auto messageBox = win::sysProc<decltype(&::MessageBoxW)>(L"user32.dll", "MessageBoxW");
  if (!messageBox) return;
  messageBox(nullptr, win::toUtf16(text).c_str(), win::toUtf16(appTitle).c_str(),
             MB_OK | MB_ICONWARNING);
}

void openURL(const std::string& url) {
  static const auto shellExecute =
      win::sysProc<decltype(&::ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
  if (!shellExecute) return;
  shellExecute(nullptr, L"open", win::toUtf16(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::string pickFolder(void* owner) {
  static const auto browse =
      win::sysProc<decltype(&::SHBrowseForFolderW)>(L"shell32.dll", "SHBrowseForFolderW");
  static const auto pathOf =
      win::sysProc<decltype(&::SHGetPathFromIDListW)>(L"shell32.dll", "SHGetPathFromIDListW");
  static const auto release = win::sysProc<decltype(&::CoTaskMemFree)>(L"ole32.dll", "CoTaskMemFree");
  if (!browse || !pathOf || !release) return "";

  const std::wstring title = win::toUtf16(kPickFolderTitle);
  std::vector<wchar_t> displayName(MAX_PATH, L'\0');
  BROWSEINFOW info{};
  info.hwndOwner = static_cast<HWND>(owner);
  info.pszDisplayName = displayName.data();
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = browse(&info);
  if (!chosen) return "";

  // Room for the longest path the system allows, not only MAX_PATH.
  std::vector<wchar_t> path(32768, L'\0');
  std::string out;
  if (pathOf(chosen, path.data())) out = win::toUtf8(std::wstring_view(path.data()));
  release(chosen);
  return out;
}

}  // namespace sorvek::os
