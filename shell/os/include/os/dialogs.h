// Native services: the warning box, the URL opener, the folder chooser.
#pragma once
#include <string>

#include "base/result.h"

namespace sorvek::os {

// A modal warning box with the caption, one OK button and no owner window.
// Blocks the calling thread only, until it is closed; any thread.
void alert(const std::string& text, const std::string& caption);
// Hands the URL to the desktop's default handler.
Status openURL(const std::string& url);

struct FolderChooserTexts {
  std::string title;
  std::string cancel, accept;  // button labels, where the platform takes them
};

// The system's folder chooser owned by the given window. The chosen folder's
// path as UTF-8, or "" when the user cancelled or the choice has no
// file-system path. An error when the path is no text (Linux: a name holds
// bytes that are not UTF-8; Windows: an unpaired surrogate): no UTF-8 names
// that folder, and the nearest text (with U+FFFD) would name another one.
// Window thread only.
Result<std::string> pickFolder(void* owner, const FolderChooserTexts& texts);

}  // namespace sorvek::os
