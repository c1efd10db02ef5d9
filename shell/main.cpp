// Entry of the shell: from nothing to a running window and back to an
// orderly end. Every way out ends with status 0 except the two late failures
// (the web view failing during creation, the fatal stop without a window).
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "crashlog.h"
#include "os/desktop.h"
#include "os/dialogs.h"
#include "os/fs.h"
#include "os/sysinfo.h"
#include "os/webview_host.h"
#include "pathjoin.h"
#include "shell.h"
#include "startup.h"

namespace {

// The process ends here without tearing anything down: the workers may
// still be running, and nothing they hold needs more than the exit.
[[noreturn]] void leave(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main() {
  using namespace sorvek;
  os::initWindowThread();

  // The record lives until the process ends.
  Shell& shell = *new Shell(resolveRoot(), os::hostFlavor);
  shell.dataDir = resolveDataDir();
  const EnvLookup env = [](const char* n) { return os::getEnv(n); };

  if (!envSet(env, "SORVEK_ALLOW_MULTI") && !os::claimSingleInstance()) leave(0);
  os::setAppIdentity(appUserModelID);

  if (!os::pathExists(shell.python())) {
    os::alert(std::string(kInstallIncomplete));
    leave(0);
  }
  shell.makeJob();

  WindowOptions options;
  options.debug = envSet(env, "SORVEK_DEBUG");
  options.dataPath = joinPath(shell.flavor, {shell.dataDir, "webview"});
  options.autoFocus = true;
  options.title = std::string(appTitle);
  options.width = kWindowWidth;
  options.height = kWindowHeight;
  options.icon = 1;
  options.centre = true;
  WebView* w = os::createWebView(options).release();
  shell.w = w;
  if (!w) {
    shell.note(kNoteNoWebView);
    os::alert(os::noWebViewMessage());
    if (std::string help = os::webViewHelpURL(); !help.empty()) os::openURL(help);
    leave(0);
  }

  void* handle = w->windowHandle();
  os::useDarkTitleBar(handle);
  w->setSize(kMinWidth, kMinHeight, SizeHint::Min);
  w->setHtml(std::string(kLoadingPage));
  w->bind("sorvekPickFolder", [handle] { return os::pickFolder(handle); });
  os::servePresentRequests([w] { w->dispatch([w] { w->present(); }); });

  shell.svc = realServices(shell);
  std::thread([&shell] { shell.startServer(); }).detach();
  std::thread([&shell] { shell.pingLoop(); }).detach();

  w->run();
  shell.stopServer();
  w->destroy();
  leave(0);
}
