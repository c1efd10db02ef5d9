// Start-up services of the desktop the shell runs on.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace sorvek::os {

// Prepares the window thread (COM as a single-threaded apartment on Windows).
void initWindowThread();
// Gives the process its application identity; the outcome is not reported.
void setAppIdentity(std::string_view id);
// Asks for a dark title bar on the window; the outcome is not reported.
void useDarkTitleBar(void* window);

// True when no other instance runs in this login session. Otherwise the
// running instance is asked to bring its window to the front (when it has
// one) and false is given.
bool claimSingleInstance();
// In the running instance, once its window exists: requests from later
// starts call present (on a thread of the service's; present dispatches).
void servePresentRequests(std::function<void()> present);

// What to tell the user when the web view cannot be set up, and the page
// that helps them install what is missing ("" when there is none).
std::string noWebViewMessage();
std::string webViewHelpURL();

}  // namespace sorvek::os
