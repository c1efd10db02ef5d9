// Placeholder until the WebView2 host lands.
#include "webview_host.h"

namespace sorvek::os {
std::unique_ptr<WebView> createWebView(const WindowOptions&) { return nullptr; }
}  // namespace sorvek::os
