// Child processes: start with exactly three standard handles, kill, wait,
// read their output and error streams, and contain each run (with all it
// starts) so that it ends as one tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/fs.h"

namespace sorvek::os {

class Process;

// Holds every server run and what it starts, so that none outlives the
// shell: a job object on Windows (each run's own job nested inside it); on
// Linux a lifeline that every run's sentinel watches.
class Job {
 public:
  Job();
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Creates the container; again after a success, nothing.
  Status create();
  // True from a successful create() until close(): what is spawned into the
  // job is contained by it.
  bool valid() const;
  // Ends every process still in the job; a later spawn into it starts
  // nothing. Safe to call at any time, more than once.
  void close();

 private:
  friend class Process;  // a spawn joins its process to the job
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct SpawnSpec {
  std::string program;            // absolute path of the executable
  std::vector<std::string> args;  // argument 0 included
  std::string workDir;
  std::vector<std::string> env;   // "NAME=value" entries, handed over as they are
  bool pipeErrors = false;        // standard error into a pipe (readErrors); else the null device
  Job* job = nullptr;             // none or not valid: the run is not in the shell's job
};

// Who listens where a connection to 127.0.0.1:port arrives.
enum class PortHolder {
  Nobody,  // no listener
  Tree,    // listeners of the process's tree alone
  Other,   // a listener of another process, with or without the tree's
};

// One started process and everything it starts. The tree is ended as a
// whole: when the process exits on its own (wait() returns only once the rest
// of the tree is gone), when it is killed, when the job closes, and on Linux
// also when the shell itself dies.
class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the process hidden, with standard input from the null device,
  // standard output into a new pipe and standard error as spec.pipeErrors
  // says. On failure the error is in the system's words and nothing is left
  // open or running; its mayPass is set when another process took a name
  // the start needed first (Windows: every pipe name tried), so that a new
  // start may well succeed.
  static Result<std::unique_ptr<Process>> spawn(const SpawnSpec& spec);

  int64_t pid() const;
  // Who listens at 127.0.0.1:port (any address and the IPv6 forms that
  // reach it included). An error when the system's tables cannot be read.
  Result<PortHolder> portHolder(int64_t port) const;
  // Ends the process and its tree at once (exit status 1). Any thread, any
  // number of times, also while another thread waits; no effect on an ended
  // process.
  void kill();
  // Blocks until the process has ended and every process it started is
  // gone, then closes the streams and gives the exit status, an unsigned
  // 32-bit number. Called once. A reader still reading after that gets at
  // most what its pipe held at that moment, then the end.
  Result<uint32_t> wait();
  // Reads the process's standard output: the number of bytes read, 0 at the
  // end of the output (also once wait() has closed it).
  Result<size_t> readOutput(char* buf, size_t size);
  // The same for standard error, when spawned with pipeErrors.
  Result<size_t> readErrors(char* buf, size_t size);

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvek::os
