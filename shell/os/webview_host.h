// Creating the platform's web-view window.
#pragma once
#include <memory>

#include "../webview.h"

namespace sorvek::os {

// Synchronous: shows the window, then sets up the web engine in it. None
// when the engine cannot be set up (no display, no engine).
std::unique_ptr<WebView> createWebView(const WindowOptions& options);

}  // namespace sorvek::os
