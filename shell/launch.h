// Starting one server run: the recipe as plain data, then the process.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/process.h"
#include "platform.h"

namespace sorvek {

struct Shell;

// One started server run. Made by every launch, never reused; compared by
// identity. The supervision sees only these operations.
struct ServerRun {
  virtual ~ServerRun() = default;
  // Ends the process at once with status 1; any thread, any number of times.
  virtual void kill() = 0;
  // Blocks until the run has ended, closes its output, gives the status
  // (unsigned 32-bit, -1 when unavailable). Called once.
  virtual int64_t wait() = 0;
  // The run's standard output: >0 bytes, 0 at its end, <0 on error.
  virtual long readOutput(char* buf, size_t n) = 0;
  // Closes the error file; called once, after the run's end was handled.
  virtual void release() = 0;
};

// A server run that is a real child process.
struct ProcessRun : ServerRun {
  std::unique_ptr<os::Process> process;
  os::File errorFile;

  void kill() override { process->kill(); }
  int64_t wait() override { return process->wait(); }
  long readOutput(char* buf, size_t n) override { return process->readOutput(buf, n); }
  void release() override { errorFile.close(); }
};

struct EnvInputs {
  std::vector<std::string> own;  // the shell's environment, in system order
  int64_t port = 0;
  std::string dataDir;
  int64_t shellPid = 0;
  // Optional tools found in the install folder: variable name, joined path.
  std::vector<std::pair<std::string, std::string>> tools;
  std::string systemRoot;  // the shell's own SYSTEMROOT (Windows only)
};

// The server's environment list: the shell's own entries, the four fixed
// SORVEK_ entries, the tools found, reduced to one entry per name (the last
// stays at its own place), empty entries dropped. False and *error set when
// an entry holds a NUL character.
bool buildEnvironment(Flavor flavor, const EnvInputs& in, std::vector<std::string>* out,
                      std::string* error);

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::string quoteArgument(std::string_view arg);
// The Windows command line: the quoted arguments joined with single spaces.
std::string buildCommandLine(const std::vector<std::string>& args);

struct LaunchRecipe {
  std::string program;
  std::vector<std::string> args;
  std::string workDir;
  std::vector<std::string> env;
};

// The program, arguments and working folder for an install folder.
LaunchRecipe baseRecipe(Flavor flavor, const std::string& root);

// A free TCP port on 127.0.0.1, or 8777 when none could be found.
int64_t freePort();

struct LaunchResult {
  std::shared_ptr<ProcessRun> run;  // none on failure
  std::string error;               // the failure in the system's words
};

// Starts a server run listening on port, placed in the shell's job.
LaunchResult launch(Shell& shell, int64_t port);

}  // namespace sorvek
