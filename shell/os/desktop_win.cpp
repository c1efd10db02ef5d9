// Placeholder until the Windows start-up services land.
#include "../startup.h"
#include "desktop.h"

namespace sorvek::os {
void initWindowThread() {}
void setAppIdentity(std::string_view) {}
void useDarkTitleBar(void*) {}
bool claimSingleInstance() { return true; }
void servePresentRequests(std::function<void()>) {}
std::string noWebViewMessage() { return std::string(kNoWebView2); }
std::string webViewHelpURL() { return std::string(kWebView2DownloadPage); }
}  // namespace sorvek::os
