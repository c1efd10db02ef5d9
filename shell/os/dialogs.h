// Native services: the warning box, the URL opener, the folder chooser.
#pragma once
#include <cstdint>
#include <string>

namespace sorvek::os {

inline constexpr const char* kPickFolderTitle = "选一个文件夹，以后下载的歌存到这里";

// A modal warning box captioned with the application title, one OK button,
// no owner window. Blocks the calling thread only, until it is closed.
void alert(const std::string& text);
// Hands the URL to the desktop's default handler.
void openURL(const std::string& url);

}  // namespace sorvek::os

namespace sorvek::os {

// The system's folder chooser owned by the given window, titled with
// kPickFolderTitle. The chosen folder's path as UTF-8, or "" when the user
// cancelled or the choice has no file-system path. Window thread only.
std::string pickFolder(void* owner);

}  // namespace sorvek::os
