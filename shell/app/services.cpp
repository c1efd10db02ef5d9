/*
 * Binds the supervisor's and the watchdog's services to the real clock, threads, dialogs, process
 * launch and HTTP client.
 */
#include "app/services.h"

#include <cstdlib>
#include <thread>

#include "app/identity.h"
#include "app/thread.h"
#include "base/page_secret.h"
#include "os/dialogs.h"
#include "os/http.h"

namespace sorvek {

SupervisorServices realSupervisorServices(const LaunchContext& ctx) {
  SupervisorServices s;
  // The context is captured by value, so the caller's copy may go; the job and log it points to
  // must outlive these services.
  s.launch = [ctx](int64_t port) { return launch(ctx, port); };
  s.freePort = [] { return freePort(); };
  s.alert = [](const std::string& text) { os::alert(text, std::string(appTitle)); };
  // Ends the process without running destructors or exit handlers, which could wait on or pull
  // state from under running threads.
  s.exitProcess = [](int status) { std::_Exit(status); };
  s.now = [] { return Clock::now(); };
  s.sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
  s.startTimer = [](Clock::duration after, std::function<void()> action) {
    return startThreadTimer(after, std::move(action));
  };
  s.startThread = [](std::function<void()> body) { return sorvek::startThread(std::move(body)); };
  return s;
}

WatchdogServices realWatchdogServices(std::string secret) {
  WatchdogServices s;
  s.now = [] { return Clock::now(); };
  s.sleepUntil = [](Clock::time_point t) { std::this_thread::sleep_until(t); };
  s.makeHealthCheck = [secret = std::move(secret)](Clock::duration limit) -> HealthCheck {
    // One client serves all checks made from this HealthCheck; it is shared because a
    // std::function must be copyable.
    auto client =
        std::make_shared<os::HttpClient>(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    std::vector<std::string> headers;
    if (!secret.empty()) headers.push_back(std::string(kSecretHeader) + ": " + secret);
    return [client, headers](int64_t port) {
      Result<int> status = client->get("http://127.0.0.1:" + std::to_string(port) + "/api/ping", headers);
      // A failed request and any status other than 200 both count as unhealthy.
      return status && *status == 200;
    };
  };
  return s;
}

}  // namespace sorvek
