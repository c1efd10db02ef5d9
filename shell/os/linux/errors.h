// Failures of system calls as the shell's errors, in the system's own words.
#pragma once
#include <cerrno>
#include <string>

#include "base/result.h"

namespace sorvek::os {

// "what: message" for an errno value (by default the thread's last).
Error systemError(const std::string& what, int err = errno);

}  // namespace sorvek::os
