// The listening sockets of a job's processes.
#pragma once
#include <windows.h>

#include <cstdint>

#include "base/result.h"
#include "os/process.h"

namespace sorvek::os::win {

// Who listens at 127.0.0.1:port, as seen from the process pid and the job
// tree holding it with all it starts (nullptr: the process alone).
Result<PortHolder> jobPortHolder(HANDLE tree, DWORD pid, int64_t port);

}  // namespace sorvek::os::win
