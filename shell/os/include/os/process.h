// Child processes: start with exactly three standard handles, kill, wait,
// read their output, and contain them (and what they start) in a job.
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

// Holds every server process and what it starts, so that none outlives the
// shell: a job object on Windows; on Linux the process groups of the runs.
class Job {
 public:
  Job();
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Creates the container.
  Status create();
  bool valid() const;
  // Ends every process still in the job; a later spawn into it starts
  // nothing. Safe to call once the job is made.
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
  const File* stderrFile = nullptr;  // none: the null device
  Job* job = nullptr;                // none or not valid: no containment
};

class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the process hidden, with standard input from the null device,
  // standard output into a new pipe and standard error to spec.stderrFile.
  // On failure the error is in the system's words and nothing is left open.
  static Result<std::unique_ptr<Process>> spawn(const SpawnSpec& spec);

  int64_t pid() const;
  // Ends the process at once (exit status 1). Any thread, any number of
  // times, also while another thread waits; no effect on an ended process.
  void kill();
  // Blocks until the process has ended, closes the output and gives the exit
  // status, an unsigned 32-bit number. Called once.
  Result<uint32_t> wait();
  // Reads the process's standard output: the number of bytes read, 0 at the
  // end of the output (also once wait() has closed it).
  Result<size_t> readOutput(char* buf, size_t size);

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvek::os
