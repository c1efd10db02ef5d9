// The output reader of a server run.
#pragma once
#include <cstddef>
#include <functional>

#include "app/server_run.h"

namespace sorvek {

// Reads the run's output to its end and calls onReadyLine for each line that
// holds the readiness word (only its first longestLine bytes are examined).
void scanOutput(ServerRun& run, size_t longestLine, const std::function<void()>& onReadyLine);

}  // namespace sorvek
