/*
 * Binds the Services table to the real launcher, clock, threads, dialogs and HTTP client; the
 * launch entry holds the shell by reference, so the shell must outlive the table and its copies.
 */
#include <cstdlib>
#include <thread>

#include "launch.h"
#include "os/dialogs.h"
#include "os/http.h"
#include "services.h"
#include "shell.h"

namespace sorvek {

Services realServices(Shell& shell) {
  Services s;
  s.launch = [&shell](int64_t port) {
    LaunchResult r = launch(shell, port);
    return Started{std::move(r.run), std::move(r.error)};
  };
  s.freePort = [] { return freePort(); };
  s.alert = [](const std::string& text) { os::alert(text); };
  // std::_Exit runs no static destructors or atexit handlers, so threads still running never meet
  // half-destroyed globals.
  s.exitProcess = [](int status) { std::_Exit(status); };
  s.now = [] { return Clock::now(); };
  s.sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
  s.sleepUntil = [](Clock::time_point t) { std::this_thread::sleep_until(t); };
  s.startTimer = [](Clock::duration after, std::function<void()> action) {
    return startThreadTimer(after, std::move(action));
  };
  s.makeHealthCheck = [](Clock::duration limit) -> HealthCheck {
    // Shared ownership keeps one client alive across copies of the returned check.
    auto client = std::make_shared<os::HttpClient>(
        std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    return [client](int64_t port) {
      return client->get("http://127.0.0.1:" + std::to_string(port) + "/api/ping") == 200;
    };
  };
  return s;
}

}  // namespace sorvek
