#include "app/supervisor.h"

#include <algorithm>
#include <thread>

#include "app/output_reader.h"
#include "app/paths.h"
#include "base/texts.h"

namespace sorvek {

Supervisor::Supervisor(SupervisorServices svc, Timings timings, Log& log, os::WebView* window, os::Job* job,
                       std::string dataDir)
    : svc_(std::move(svc)), timings_(timings), log_(log), w(window), job_(job), dataDir_(std::move(dataDir)) {}

void Supervisor::startServer() {
  for (;;) {
    int64_t runPort;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (quitting) return;
      if (port == 0) port = svc_.freePort();
      runPort = port;
      ready = false;
    }

    Result<std::shared_ptr<ServerRun>> launched = svc_.launch(runPort);
    if (!launched) {
      bool again;
      {
        // The stop began during the launch, which then started nothing.
        std::lock_guard<std::mutex> lock(mu);
        if (quitting) return;
        // A cause that may pass is tried again after the pause, counted
        // like a run that ended: the restart rule bounds the tries.
        again = launched.error().mayPass && takeRestart();
      }
      if (!again) {
        fail(std::string(kLaunchFailed) + launched.error().text);
        return;
      }
      log_.note(launchAgainNote(launched.error().text));
      svc_.sleep(timings_.restartPause);
      continue;
    }
    std::shared_ptr<ServerRun> run = std::move(*launched);
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(mu);
      cmd = run;
      stopping = quitting;
    }
    // The stop began while this run was starting: it read the previous run,
    // so this one is ended here, job or no job.
    if (stopping) run->kill();

    Result<std::shared_ptr<StartTimer>> armed =
        svc_.startTimer(timings_.startTimeout, [this, run] { startTimedOut(run); });
    std::shared_ptr<StartTimer> timer = armed ? *armed : nullptr;
    Result<std::thread> reader =
        timer ? svc_.startThread([this, run, timer] { readOutput(run, timer); }) : armed.error();
    if (!reader) {
      // A run that cannot be watched is ended at once; the failure counts
      // as one of the launch.
      run->kill();
      if (timer) timer->stop();
      (void)run->wait();
      run->release();
      timer.reset();
      {
        std::lock_guard<std::mutex> lock(mu);
        if (quitting) return;
      }
      fail(std::string(kLaunchFailed) + reader.error().text);
      return;
    }

    const int64_t status = run->wait();  // also ends the output for the reader
    timer->stop();
    reader->join();
    const bool again = serverExited(run, status);
    run->release();
    timer.reset();  // waits for a timer action that is still running
    if (!again) return;
    svc_.sleep(timings_.restartPause);
  }
}

void Supervisor::startTimedOut(const std::shared_ptr<ServerRun>& run) {
  bool due;
  {
    std::lock_guard<std::mutex> lock(mu);
    due = cmd == run && !ready;
  }
  if (!due) return;
  log_.note(startTimeoutNote(timings_.startTimeout));
  run->kill();
}

void Supervisor::readOutput(const std::shared_ptr<ServerRun>& run, const std::shared_ptr<StartTimer>& timer) {
  scanOutput(*run, timings_.longestLine, [&] {
    timer->stop();
    serverReady(run);
  });
}

void Supervisor::serverReady(const std::shared_ptr<ServerRun>& run) {
  int64_t runPort;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (cmd != run || ready || quitting) return;
    runPort = port;
  }
  // The window goes to the port only while the run holds it: another
  // process that took it (during the restart pause, say) would otherwise
  // serve its own page at the trusted origin. A port nobody listens on
  // yet is the run's to take; tables that cannot be read change nothing.
  if (Result<os::PortHolder> holder = run->portHolder(runPort); holder && *holder == os::PortHolder::Other) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (cmd != run || quitting) return;
      port = 0;  // the next run picks a new port
    }
    log_.note(portTakenNote(runPort));
    run->kill();
    return;
  }

  bool newPort;
  std::string url;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (cmd != run || ready || quitting) return;
    ready = true;
    pingFails = 0;
    newPort = port != loaded;
    loaded = port;
    url = pageUrl(port);
  }
  os::WebView* win = w;
  if (!win) return;
  win->dispatch([win, url, newPort] {
    // The hook is for a page that loaded. The loading page after a failed
    // load (a run that died before it served the page) has none, and gets
    // the address again.
    if (!newPort && win->pageLoaded()) {
      win->setServing(true);
      win->evaluate(std::string(kServerBackHook));
    } else {
      win->navigate(url);
    }
  });
}

bool Supervisor::serverExited(const std::shared_ptr<ServerRun>& run, int64_t status) {
  bool wasReady;
  bool counted;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (quitting || cmd != run) return false;
    wasReady = ready;
    ready = false;
    counted = takeRestart();
    if (counted && !wasReady && status == 2) port = 0;
  }
  // Until a run is ready again, the port may be anyone's.
  if (os::WebView* win = w) win->dispatch([win] { win->setServing(false); });
  log_.note(serverExitNote(status, wasReady));
  if (counted) return true;
  fail(repeatedExitMessage(status, dataDir_));
  return false;
}

bool Supervisor::takeRestart() {
  const Clock::time_point now = svc_.now();
  std::erase_if(restarts, [&](Clock::time_point t) { return now - t >= timings_.restartWindow; });
  if (restarts.size() >= timings_.restartLimit) return false;
  restarts.push_back(now);
  return true;
}

void Supervisor::stopServer() {
  std::shared_ptr<ServerRun> run;
  {
    std::lock_guard<std::mutex> lock(mu);
    quitting = true;
    run = cmd;
  }
  if (run) run->kill();
  if (job_) job_->close();
}

void Supervisor::fail(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu);
    quitting = true;
  }
  svc_.alert(text);
  if (os::WebView* win = w)
    win->dispatch([win] { win->terminate(); });
  else
    svc_.exitProcess(1);
}

Supervisor::Watch Supervisor::watch() {
  std::lock_guard<std::mutex> lock(mu);
  return {cmd, port, ready, quitting};
}

std::optional<int64_t> Supervisor::countHealth(const std::shared_ptr<ServerRun>& run, bool healthy) {
  std::lock_guard<std::mutex> lock(mu);
  if (cmd != run || !ready) return std::nullopt;
  pingFails = healthy ? 0 : pingFails + 1;
  return pingFails;
}

Supervisor::State Supervisor::state() {
  std::lock_guard<std::mutex> lock(mu);
  return {port, loaded, cmd, ready, quitting, restarts.size(), pingFails};
}

}  // namespace sorvek
