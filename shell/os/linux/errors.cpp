/*
 * Turns an errno value into an Error, marking shortages and interruptions as passing.
 */
#include "linux/errors.h"

#include <cerrno>
#include <cstring>

namespace sorvek::os {

Error systemError(const std::string& what, int err) {
  Error e = failure(what + ": " + std::strerror(err));
  // Tests err, not errno, which building the text may have changed.
  e.mayPass = err == EAGAIN || err == ENOMEM || err == EMFILE || err == ENFILE || err == EINTR;
  return e;
}

}  // namespace sorvek::os
