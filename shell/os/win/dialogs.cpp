// The native services on Windows: user32, shell32 and ole32 are loaded from
// the system folder at first use (the executable imports only kernel32).
#include "os/dialogs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "win/libraries.h"
#include "win/save_dialog.h"
#include "win/utf16.h"

namespace sorvek::os {

// Blocks until the user dismisses the box. Nothing is reported back: without MessageBoxW the text
// is simply not shown.
void alert(const std::string& text, const std::string& caption) {
  const auto messageBox = win::user32().MessageBoxW;
  if (!messageBox) return;
  messageBox(nullptr, win::toUtf16(text).c_str(), win::toUtf16(caption).c_str(), MB_OK | MB_ICONWARNING);
}

Status openURL(const std::string& url) {
  const auto shellExecute = win::shell32().ShellExecuteW;
  if (!shellExecute) return failure("ShellExecuteW is not available");
  // The returned HINSTANCE is really a small integer: 2 (file not found) becomes "ShellExecuteW:
  // error 2".
  HINSTANCE r = shellExecute(nullptr, L"open", win::toUtf16(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean success.
  if (reinterpret_cast<INT_PTR>(r) <= 32)
    return failure("ShellExecuteW: error " + std::to_string(reinterpret_cast<INT_PTR>(r)));
  return {};
}

// An empty string stands alike for a cancelled dialog, a missing function and a chosen item
// without a file system path; failure is kept for a path that UTF-8 cannot carry exactly.
// BIF_NEWDIALOGSTYLE needs COM initialised on the calling thread, which is left to the caller.
Result<std::string> pickFolder(void* owner, const FolderChooserTexts& texts) {
  const auto browse = win::shell32().SHBrowseForFolderW;
  const auto pathOf = win::shell32().SHGetPathFromIDListW;
  const auto release = win::ole32().CoTaskMemFree;
  if (!browse || !pathOf || !release) return std::string();

  // Named rather than temporary, because info keeps a bare pointer to its text until browse()
  // returns.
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
  // The item list is the caller's to free, so it goes before the test below can return.
  release(chosen);
  if (!named) return std::string();
  std::optional<std::string> out = win::exactUtf8(std::wstring_view(path.data()));
  if (!out) return failure("the chosen folder's path holds an unpaired surrogate");
  return std::move(*out);
}

namespace win {
namespace {

// Lives on askSavePath()'s stack; the hook only borrows it, which holds because GetSaveFileNameW
// returns after the dialog is gone.
struct SaveButtons {
  std::wstring accept, cancel;
};

// Gives the dialog's buttons their texts once it has been made.
UINT_PTR CALLBACK saveDialogHook(HWND hook, UINT msg, WPARAM, LPARAM lp) {
  // WM_INITDIALOG brings the OPENFILENAMEW in lParam; its pointer to the texts is kept in the
  // window's user data, where CDN_INITDONE finds it later.
  if (msg == WM_INITDIALOG) {
    SetLastError(0);
    user32().SetWindowLongPtrW(hook, GWLP_USERDATA, reinterpret_cast<const OPENFILENAMEW*>(lp)->lCustData);
  } else if (msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lp)->code == CDN_INITDONE) {
    const auto* texts = reinterpret_cast<const SaveButtons*>(user32().GetWindowLongPtrW(hook, GWLP_USERDATA));
    // With OFN_EXPLORER the hook's window is a child of the real dialog, and the buttons belong to
    // that parent.
    HWND dialog = user32().GetParent(hook);
    if (texts && dialog) {
      user32().SendMessageW(dialog, CDM_SETCONTROLTEXT, IDOK, reinterpret_cast<LPARAM>(texts->accept.c_str()));
      user32().SendMessageW(dialog, CDM_SETCONTROLTEXT, IDCANCEL, reinterpret_cast<LPARAM>(texts->cancel.c_str()));
    }
  }
  return 0;
}

}  // namespace

std::optional<std::wstring> askSavePath(HWND owner, const SaveDialogTexts& texts, const std::wstring& suggestedName) {
  const auto save = comdlg32().GetSaveFileNameW;
  // The hook calls user32 functions without testing them one by one, so the table must be complete
  // before the dialog opens.
  if (!save || !user32().complete()) return std::nullopt;
  std::wstring name = suggestedName;
  // Keeps the last component: "C:\tmp\a.mp3" becomes "a.mp3", while "music/" becomes empty and so
  // turns into "download" below.
  if (const size_t cut = name.find_last_of(L"\\/:"); cut != std::wstring::npos) name.erase(0, cut + 1);
  if (name.empty() || name == L"." || name == L"..") name = L"download";
  // Room for the longest path the system allows.
  std::vector<wchar_t> path(32768, L'\0');
  // At most 32767 characters are copied, so the last zero stays as the terminator.
  name.copy(path.data(), std::min(name.size(), path.size() - 1));
  const std::wstring title = toUtf16(texts.title);
  SaveButtons buttons{toUtf16(texts.accept), toUtf16(texts.cancel)};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = DWORD(path.size());
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_ENABLEHOOK |
              OFN_HIDEREADONLY;
  ofn.lpfnHook = saveDialogHook;
  ofn.lCustData = reinterpret_cast<LPARAM>(&buttons);
  if (!save(&ofn)) return std::nullopt;  // cancelled (or CommDlgExtendedError says what failed)
  return std::wstring(path.data());
}

}  // namespace win

}  // namespace sorvek::os
