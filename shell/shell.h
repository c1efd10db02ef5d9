// The shell's one state record, its identity, and the folders it works from.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/fs.h"
#include "os/process.h"
#include "platform.h"
#include "services.h"

namespace sorvek {

inline constexpr std::string_view appTitle = "Sorvek Music";
inline constexpr std::string_view dataFolderName = "SorvekMusic";
inline constexpr std::string_view instanceMutexName = "Local\\SorvekMusicSingleInstance";
inline constexpr std::string_view windowClassName = "webview";
inline constexpr std::string_view appVersion = "0.6.1";
inline constexpr std::string_view appUserModelID = "com.sorvek.music";

class WebView;
struct ServerRun;

// Reads one environment variable; "" when it is not set.
using EnvLookup = std::function<std::string(const char*)>;

// True when the variable counts as set: any non-empty value, "0" included.
bool envSet(const EnvLookup& env, const char* name);

// The data folder as the environment decides it (not created here).
std::string chooseDataDir(Flavor flavor, const EnvLookup& env);

// Install folder from the executable's full path: the path without its last
// element, normalised; "." when the path is unknown.
std::string rootFromExecutable(Flavor flavor, const std::optional<std::string>& exe);

// The install folder of the running executable.
std::string resolveRoot();
// The data folder for this user, created with its parents.
std::string resolveDataDir();

struct Shell {
  Shell(std::string rootDir, Flavor f);

  std::mutex mu;
  WebView* w = nullptr;
  std::string root;
  std::string dataDir;
  int64_t port = 0;
  int64_t loaded = -1;
  std::shared_ptr<ServerRun> cmd;
  bool ready = false;
  bool quitting = false;
  std::vector<Clock::time_point> restarts;
  int64_t pingFails = 0;
  os::Job job;

  Flavor flavor;

  // Path of the server's interpreter. Reads only root; any thread.
  std::string python() const;
  // "http://127.0.0.1:PORT/"; the caller holds mu.
  std::string url() const;

  // Opens crash.log for appending after applying the size rule.
  os::File crashLog();
  // Appends one note line to crash.log; dropped silently when it cannot.
  void note(std::string_view text);

  // Creates the job that holds every server run; job stays invalid on failure.
  void makeJob();

  Services svc;
  Timings timings;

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
  // The watchdog's work, until a tick finds quitting set.
  void pingLoop();

  // Serialises the shell's own trims with its own note writes, so that a trim
  // never swallows a line the shell wrote. Not mu; the server's writes stay
  // outside the shell's control.
  std::mutex logMu;

 private:
  os::File crashLogLocked();
  void startTimedOut(const std::shared_ptr<ServerRun>& run);
  void readOutput(const std::shared_ptr<ServerRun>& run, const std::shared_ptr<StartTimer>& timer);
};

}  // namespace sorvek
