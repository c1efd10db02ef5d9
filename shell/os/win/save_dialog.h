// The system's save dialog, which the WebView2 host shows for a download
// (Windows only; the GTK host has its own).
#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace sorvek::os::win {

struct SaveDialogTexts {
  std::string title, accept, cancel;
};

// Asks where a file goes, modal to owner, starting from suggestedName (only
// its last part counts: a suggestion cannot pick the folder). The chosen
// full path, or nothing when the user cancelled or the dialog could not be
// shown. The user is asked before an existing file is replaced.
std::optional<std::wstring> askSavePath(HWND owner, const SaveDialogTexts& texts, const std::wstring& suggestedName);

}  // namespace sorvek::os::win
