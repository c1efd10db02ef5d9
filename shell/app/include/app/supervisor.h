// The supervisor: the one worker that keeps the server alive, and the state
// of the shell that every worker shares, behind one lock. It launches a run,
// watches its output for the readiness word, sends the window to the server's
// page, waits for the run's end, and launches again after a pause, or ends
// the program with a message when the server keeps dying.
//
// Every event of a run (its readiness line, its start timer, its exit, a
// health verdict) carries the run it belongs to and changes something only
// while that run is the current one (`cmd`). The lock is held only to read,
// write and decide on the fields; never while launching, waiting, sleeping,
// noting, showing a box, killing or dispatching to the window.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/server_run.h"
#include "app/services.h"
#include "os/process.h"
#include "os/window.h"

namespace sorvek {

class Supervisor {
 public:
  // w: the window the server's page goes to; none when there is no window
  // (the fatal stop then ends the process). job: closed by the stop; none
  // when the runs are not contained.
  Supervisor(SupervisorServices svc, Timings timings, Log& log, os::WebView* w, os::Job* job,
             std::string dataDir);

  // The supervisor's work: launch, wait, handle the exit, pause, again.
  void startServer();
  // A line of the run's output held the readiness word.
  void serverReady(const std::shared_ptr<ServerRun>& run);
  // The run ended with status; true when the server is to be launched again.
  bool serverExited(const std::shared_ptr<ServerRun>& run, int64_t status);
  // After the window's loop has ended: nothing is launched any more, the
  // current run is killed and the job closed.
  void stopServer();
  // The fatal stop: message box, then the end of the message loop.
  void fail(const std::string& text);

  // What the watchdog reads at each tick.
  struct Watch {
    std::shared_ptr<ServerRun> cmd;
    int64_t port = 0;
    bool ready = false;
    bool quitting = false;
  };
  Watch watch();
  // Counts the outcome of a health check of run: the failures in a row
  // after it (0 after a success), or none when run is no longer the current,
  // ready one and the outcome is dropped.
  std::optional<int64_t> countHealth(const std::shared_ptr<ServerRun>& run, bool healthy);

  // A copy of the shared fields, for those who only look.
  struct State {
    int64_t port = 0;
    int64_t loaded = -1;
    std::shared_ptr<ServerRun> cmd;
    bool ready = false;
    bool quitting = false;
    size_t restarts = 0;
    int64_t pingFails = 0;
  };
  State state();

 private:
  void startTimedOut(const std::shared_ptr<ServerRun>& run);
  // Under mu: counts one more restart unless restartLimit of them already
  // lie within restartWindow; true when counted.
  bool takeRestart();
  void readOutput(const std::shared_ptr<ServerRun>& run, const std::shared_ptr<StartTimer>& timer);

  const SupervisorServices svc_;
  const Timings timings_;
  Log& log_;
  os::WebView* const w;
  os::Job* const job_;
  const std::string dataDir_;

  std::mutex mu;
  // Under mu.
  int64_t port = 0;    // 0: the next launch picks a new port
  int64_t loaded = -1;  // the port the window was last sent to; -1: never
  std::shared_ptr<ServerRun> cmd;  // the current run; stays after its end
  bool ready = false;
  bool quitting = false;  // goes from false to true once, never back
  std::vector<Clock::time_point> restarts;  // exits followed by a restart
  int64_t pingFails = 0;  // failed health checks in a row of the current run
};

}  // namespace sorvek
