// Native services: the warning box, the URL opener, the folder chooser.
#pragma once
#include <cstdint>
#include <string>

namespace sorvek::os {

// A modal warning box captioned with the application title, one OK button,
// no owner window. Blocks the calling thread only, until it is closed.
void alert(const std::string& text);
// Hands the URL to the desktop's default handler.
void openURL(const std::string& url);

}  // namespace sorvek::os
