// One server run as the supervision sees it: made by every launch, never
// reused, compared by identity.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "os/process.h"

namespace sorvek {

class ServerRun {
 public:
  virtual ~ServerRun() = default;
  // Ends the process at once with status 1; any thread, any number of times.
  virtual void kill() = 0;
  // Blocks until the run has ended (with everything it started, and with
  // its last error lines in the log), closes its output, gives the status
  // (unsigned 32-bit, -1 when unavailable). Called once.
  virtual int64_t wait() = 0;
  // Who listens at 127.0.0.1:port: nobody, the run's processes alone, or
  // another process; any thread.
  virtual Result<os::PortHolder> portHolder(int64_t port) = 0;
  // The run's standard output: the bytes read, 0 at its end.
  virtual Result<size_t> readOutput(char* buf, size_t n) = 0;
  // Lets go of what the run still holds; called once, after the run's end
  // was handled.
  virtual void release() = 0;
};

}  // namespace sorvek
