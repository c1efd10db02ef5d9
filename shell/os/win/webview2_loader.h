// How the window reaches WebView2: through Microsoft's loader when it stands
// beside the executable, else through the installed runtime's client DLL,
// found as the loader would find it.
#pragma once
#include <string>

#include "base/result.h"
#include "os/window.h"
#include "win/webview2_abi.h"

namespace sorvek::os::win {

// Asks for the environment; `done` gets it later, through the thread's
// messages. EngineMissing when no runtime was found (or the loader beside
// the executable refused at once); SetupFailed when a runtime was found and
// could not be used.
Result<void, WebViewError> startWebView2Environment(
    const std::string& loaderFolder, const std::string& userDataFolder,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace sorvek::os::win
