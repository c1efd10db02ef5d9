// Entry of the shell: from nothing to a running window and back to an
// orderly end. Every way out ends with status 0 except the late failures
// (the web view failing during creation or lost for good afterwards, the
// fatal stop without a window).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "app/embedded.h"
#include "app/identity.h"
#include "app/launch.h"
#include "app/log.h"
#include "app/page_recovery.h"
#include "app/paths.h"
#include "app/supervisor.h"
#include "app/thread.h"
#include "app/watchdog.h"
#include "base/page_secret.h"
#include "base/pathjoin.h"
#include "base/texts.h"
#include "os/desktop.h"
#include "os/dialogs.h"
#include "os/fs.h"
#include "os/sysinfo.h"
#include "os/window.h"

namespace {

using namespace sorvek;

// The process ends here without tearing anything down: the workers may
// still be running, and nothing they hold needs more than the exit.
[[noreturn]] void leave(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void alert(std::string_view text) { os::alert(std::string(text), std::string(appTitle)); }

os::WindowOptions windowOptions(const std::string& root, bool rootKnown, const std::string& dataDir,
                                bool debug, const std::string& secret, Log& log, PageRecovery& recovery) {
  os::WindowOptions o;
  o.debug = debug;
  o.dark = true;  // like the loading page and the application
  o.dataPath = joinPath(os::hostFlavor, {dataDir, "webview"});
  o.title = std::string(appTitle);
  o.className = std::string(windowClassName);
  o.width = kWindowWidth;
  o.height = kWindowHeight;
  o.icon = 1;
  for (const EmbeddedFile* f = appIconImages; f->data; ++f)
    o.iconImages.emplace_back(reinterpret_cast<const char*>(f->data), f->size);
  // The web engine's loader lives beside the executable.
  if (rootKnown) o.loaderFolder = root;
  // Other sites (a link, a sign-in page, a new window) open in the user's
  // browser, which then comes back to the local server by itself.
  o.openExternal = [](const std::string& url) { (void)os::openURL(url); };
  o.pageProcessEnded = [&recovery](os::PageProcess which) { return recovery.processEnded(which); };
  // Said like any other part the shell goes on without.
  o.unsandboxed = [](const std::string& why) { std::fputs(noSandboxLine(why).c_str(), stderr); };
  o.secret = secret;
  // Said once: a store that refuses one cookie refuses the next ones too.
  o.cookieRefused = [&log, told = std::make_shared<bool>(false)](const std::string& what) {
    if (*told) return;
    *told = true;
    log.note(tokenCookieNote(what));
  };
  return o;
}

os::InstanceIdentity instanceIdentity() {
  return {std::string(instanceMutexName), std::string(dataFolderName), std::string(windowClassName),
          std::string(appTitle)};
}

}  // namespace

int main() {
  // Before anything else: every library loaded later by name, by the shell or
  // the web engine, comes from the system folder only.
  if (Status search = os::restrictLibrarySearch(); !search)
    std::fputs(warningLine(search.error().text).c_str(), stderr);
  if (Status com = os::initWindowThread(); !com) std::fputs(warningLine(com.error().text).c_str(), stderr);

  const Result<std::string> exe = os::executablePath();
  const std::string root = rootFromExecutable(os::hostFlavor, exe);
  const std::string dataDir = resolveDataDir();
  // Lives until the process ends, like everything the workers use.
  Log& log = *new Log(os::hostFlavor, dataDir);
  const EnvLookup env = [](const char* n) { return os::getEnv(n); };

  if (!envSet(env, "SORVEK_ALLOW_MULTI") && !os::claimSingleInstance(instanceIdentity())) leave(0);
  os::setAppIdentity(appUserModelID);

  if (!os::pathExists(pythonPath(os::hostFlavor, root))) {
    alert(kInstallIncomplete);
    leave(0);
  }
  // The start's secret: the server, the window and the health check share
  // it, and nothing else on the machine learns it.
  const Result<std::string> random = os::randomBytes(kSecretBytes);
  if (!random) {
    alert(std::string(kLaunchFailed) + random.error().text);
    leave(0);
  }
  const std::string secret = secretText(*random);

  os::Job& job = *new os::Job;
  (void)job.create();  // without a job the runs are simply not contained

  const Timings timings = programTimings();
  auto& recovery = *new PageRecovery(log, timings.pageReloadLimit, timings.pageReloadWindow,
                                     [] { return Clock::now(); });
  auto created =
      os::createWebView(windowOptions(root, exe.ok(), dataDir, envSet(env, "SORVEK_DEBUG"), secret, log, recovery));
  if (!created) {
    switch (created.error().kind) {
      case os::WebViewError::SetupFailed:
        std::fputs(webViewFailedLine(created.error().what).c_str(), stderr);
        leave(1);
      case os::WebViewError::WindowFailed:
        std::fputs(windowFailedLine(created.error().what).c_str(), stderr);
        leave(1);
      case os::WebViewError::EngineMissing:
        break;
    }
    log.note(noWebViewNote(os::hostFlavor));
    alert(noWebViewMessage(os::hostFlavor));
    if (std::string_view help = webViewHelpURL(os::hostFlavor); !help.empty())
      (void)os::openURL(std::string(help));  // opened however the box was closed
    leave(0);
  }
  os::WebView* w = created->release();

  void* handle = w->windowHandle();
  w->setMinimumSize(kMinWidth, kMinHeight);
  w->setHtml(std::string(kLoadingPage));
  const os::FolderChooserTexts chooser{std::string(kPickFolderTitle), std::string(kPickFolderCancel),
                                       std::string(kPickFolderAccept)};
  w->bind("sorvekPickFolder", [handle, chooser] {
    Result<std::string> chosen = os::pickFolder(handle, chooser);
    // A path that is no text reaches the page as an error it can show,
    // never as a text that names another folder.
    if (!chosen) throw os::PageCallRejection{std::string(kFolderNameUnreadable)};
    return std::move(chosen).value();
  });
  os::servePresentRequests(instanceIdentity(), [w] { w->dispatch([w] { w->present(); }); });

  const LaunchContext launchContext{os::hostFlavor, root, dataDir, &job, &log, secret};
  auto& supervisor = *new Supervisor(realSupervisorServices(launchContext), timings, log, w, &job, dataDir);
  auto& watchdog = *new Watchdog(supervisor, realWatchdogServices(secret), timings, log);
  // Without its workers the shell cannot serve: said like a failed launch.
  for (std::function<void()> body : {std::function<void()>([&supervisor] { supervisor.startServer(); }),
                                     std::function<void()>([&watchdog] { watchdog.pingLoop(); })}) {
    Result<std::thread> worker = startThread(std::move(body));
    if (!worker) {
      supervisor.fail(std::string(kLaunchFailed) + worker.error().text);
      break;
    }
    worker->detach();
  }

  const Status ran = w->run();
  supervisor.stopServer();
  if (!ran) {
    // The web view was lost for good: the late failure of creation.
    std::fputs(webViewFailedLine(ran.error().text).c_str(), stderr);
    leave(1);
  }
  w->destroy();
  leave(0);
}
