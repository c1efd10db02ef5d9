// Threads of the shell's own.
#pragma once
#include <functional>
#include <thread>

#include "base/result.h"

namespace sorvek {

// Starts a thread running body. The system may refuse one (no memory, a
// limit on threads); that comes back as an error instead of an exception.
Result<std::thread> startThread(std::function<void()> body);

}  // namespace sorvek
