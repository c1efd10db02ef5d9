// The native services on Windows: user32, shell32 and ole32 are loaded from
// the system folder at first use (the executable imports only kernel32).
#include "os/dialogs.h"

#include <optional>
#include <string>
#include <vector>

#include "win/libraries.h"
#include "win/utf16.h"

namespace sorvek::os {

void alert(const std::string& text, const std::string& caption) {
  const auto messageBox = win::user32().MessageBoxW;
  if (!messageBox) return;
  messageBox(nullptr, win::toUtf16(text).c_str(), win::toUtf16(caption).c_str(), MB_OK | MB_ICONWARNING);
}

Status openURL(const std::string& url) {
  const auto shellExecute = win::shell32().ShellExecuteW;
  if (!shellExecute) return failure("ShellExecuteW is not available");
  HINSTANCE r = shellExecute(nullptr, L"open", win::toUtf16(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean success.
  if (reinterpret_cast<INT_PTR>(r) <= 32)
    return failure("ShellExecuteW: error " + std::to_string(reinterpret_cast<INT_PTR>(r)));
  return {};
}

Result<std::string> pickFolder(void* owner, const FolderChooserTexts& texts) {
  const auto browse = win::shell32().SHBrowseForFolderW;
  const auto pathOf = win::shell32().SHGetPathFromIDListW;
  const auto release = win::ole32().CoTaskMemFree;
  if (!browse || !pathOf || !release) return std::string();

  const std::wstring wideTitle = win::toUtf16(texts.title);
  std::vector<wchar_t> displayName(MAX_PATH, L'\0');
  BROWSEINFOW info{};
  info.hwndOwner = static_cast<HWND>(owner);
  info.pszDisplayName = displayName.data();
  info.lpszTitle = wideTitle.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = browse(&info);
  if (!chosen) return std::string();

  // Room for the longest path the system allows, not only MAX_PATH.
  std::vector<wchar_t> path(32768, L'\0');
  const bool named = pathOf(chosen, path.data());
  release(chosen);
  if (!named) return std::string();
  std::optional<std::string> out = win::exactUtf8(std::wstring_view(path.data()));
  if (!out) return failure("the chosen folder's path holds an unpaired surrogate");
  return std::move(*out);
}

}  // namespace sorvek::os
