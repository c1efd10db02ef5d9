// Child processes: start with exactly three standard handles, kill, wait,
// read their output, and contain them (and what they start) in a job.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs.h"

namespace sorvek::os {

// Holds every server process and what it starts, so that none outlives the
// shell: a job object on Windows; on Linux the process groups of the runs.
class Job {
 public:
  Job();
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Creates the container; false when it could not be made.
  bool create();
  bool valid() const;
  // Ends every process still in the job. Safe to call once the job is made.
  void close();

  struct Impl;
  std::unique_ptr<Impl> impl;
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
  // Returns none and sets *error (in the system's words) on failure; nothing
  // is left open then.
  static std::unique_ptr<Process> spawn(const SpawnSpec& spec, std::string* error);

  int64_t pid() const;
  // Ends the process at once (exit status 1). Any thread, any number of
  // times, also while another thread waits; no effect on an ended process.
  void kill();
  // Blocks until the process has ended, closes the output and gives the exit
  // status as an unsigned 32-bit number, or -1 when it is not available.
  // Called once.
  int64_t wait();
  // Reads the process's standard output: >0 bytes read, 0 at the end of the
  // output (also once wait() has closed it), <0 on error.
  long readOutput(char* buf, size_t size);

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvek::os
