/*
 * Keeps the local server running: startServer launches a run, watches it with a start timer and a
 * reader thread, waits for its exit and lets serverExited decide whether to loop. The threads
 * share cmd, ready, port and quitting under mu, while launches, kills and message boxes happen
 * outside it. Callbacks compare their run with cmd, so a late one from an earlier run changes
 * nothing. Once stopServer or fail sets quitting, the loop launches nothing further.
 */
#include "supervisor.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "crashlog.h"
#include "launch.h"
#include "shell.h"
#include "webview.h"

namespace sorvek {

std::string repeatedExitMessage(int64_t status, const std::string& dataDir) {
  return "本地服务反复退出，Sorvek没法继续用了（退出码 " + std::to_string(status) +
         "）。\n\n可以把这个文件夹里的 crash.log 和 server.log 发给做这个软件的人：\n" + dataDir;
}

void Shell::startServer() {
  for (;;) {
    int64_t runPort;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (quitting) return;
      // Zero means no port is chosen yet; otherwise restarts keep the same port, so the loaded
      // page's address stays valid.
      if (port == 0) port = svc.freePort();
      runPort = port;
      ready = false;
    }

    Started started = svc.launch(runPort);
    if (!started.run) {
      {
        // The stop began during the launch, which then started nothing.
        std::lock_guard<std::mutex> lock(mu);
        if (quitting) return;
      }
      fail(std::string(kLaunchFailed) + started.error);
      return;
    }
    std::shared_ptr<ServerRun> run = std::move(started.run);
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(mu);
      cmd = run;
      stopping = quitting;
    }
    // The stop began while this run was starting: it read the previous run,
    // so this one is ended here, job or no job.
    if (stopping) run->kill();

    std::shared_ptr<StartTimer> timer =
        svc.startTimer(timings.startTimeout, [this, run] { startTimedOut(run); });
    std::thread reader([this, run, timer] { readOutput(run, timer); });

    const int64_t status = run->wait();  // also ends the output for the reader
    timer->stop();
    // Joining before serverExited lets a readiness line in the last output still set ready, which
    // the exit handling reads.
    reader.join();
    const bool again = serverExited(run, status);
    run->release();
    timer.reset();  // waits for a timer action that is still running
    if (!again) return;
    svc.sleep(timings.restartPause);
  }
}

void Shell::startTimedOut(const std::shared_ptr<ServerRun>& run) {
  bool due;
  {
    std::lock_guard<std::mutex> lock(mu);
    due = cmd == run && !ready;
  }
  if (!due) return;
  note(kNoteStartTimeout);
  run->kill();
}

void scanOutput(ServerRun& run, size_t longestLine, const std::function<void()>& onReadyLine) {
  std::string line;
  line.reserve(std::min<size_t>(longestLine, 4096));
  auto endOfLine = [&] {
    // A carriage return before the line feed is not part of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(kReadyWord) != std::string::npos) onReadyLine();
    line.clear();
  };
  std::vector<char> buf(65536);
  for (;;) {
    const long n = run.readOutput(buf.data(), buf.size());
    if (n <= 0) break;
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      const char* stop = nl ? nl : end;
      // Bytes past the limit are dropped but the line still runs to its newline: with a limit of
      // 8, "abcdefghij" is examined as "abcdefgh".
      if (line.size() < longestLine)
        line.append(p, std::min<size_t>(size_t(stop - p), longestLine - line.size()));
      // The unfinished piece stays in line, so a word split across two reads is still found.
      if (!nl) break;
      endOfLine();
      p = nl + 1;
    }
  }
  if (!line.empty()) endOfLine();
}

void Shell::readOutput(const std::shared_ptr<ServerRun>& run,
                       const std::shared_ptr<StartTimer>& timer) {
  scanOutput(*run, timings.longestLine, [&] {
    timer->stop();
    serverReady(run);
  });
}

void Shell::serverReady(const std::shared_ptr<ServerRun>& run) {
  bool newPort;
  std::string pageUrl;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (cmd != run || ready || quitting) return;
    ready = true;
    pingFails = 0;
    // loaded starts at -1, so the first readiness navigates; a restart on the same port only runs
    // the hook and keeps the page.
    newPort = port != loaded;
    loaded = port;
    pageUrl = url();
  }
  WebView* win = w;
  if (!win) return;
  if (newPort)
    win->dispatch([win, pageUrl] { win->navigate(pageUrl); });
  else
    win->dispatch([win] { win->evaluate(std::string(kServerBackHook)); });
}

bool Shell::serverExited(const std::shared_ptr<ServerRun>& run, int64_t status) {
  bool wasReady;
  size_t kept;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (quitting || cmd != run) return false;
    wasReady = ready;
    ready = false;
    const Clock::time_point now = svc.now();
    // With the default timings, exits at 0, 50 and 100 s are restarted; a fourth at 110 s finds
    // three kept and ends the program, but at 120 s the first has expired and a restart follows.
    std::erase_if(restarts, [&](Clock::time_point t) { return now - t >= timings.restartWindow; });
    kept = restarts.size();
    if (kept < timings.restartLimit) {
      restarts.push_back(now);
      // Clearing the port makes the next pass of startServer ask for a free one.
      if (!wasReady && status == 2) port = 0;
    }
  }
  note(serverExitNote(status, wasReady));
  if (kept < timings.restartLimit) return true;
  fail(repeatedExitMessage(status, dataDir));
  return false;
}

void Shell::stopServer() {
  std::shared_ptr<ServerRun> run;
  {
    std::lock_guard<std::mutex> lock(mu);
    quitting = true;
    // Setting quitting and reading cmd under one lock mirrors startServer, which stores cmd and
    // reads quitting: whichever comes second sees the other, so a new run is still killed.
    run = cmd;
  }
  if (run) run->kill();
  if (job.valid()) job.close();
}

void Shell::fail(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu);
    // Set before the alert, which blocks, so no launch begins while the box is open.
    quitting = true;
  }
  svc.alert(text);
  if (WebView* win = w)
    win->dispatch([win] { win->terminate(); });
  else
    svc.exitProcess(1);
}

}  // namespace sorvek
