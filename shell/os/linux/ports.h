// The listening sockets of a process tree.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "base/result.h"
#include "os/process.h"

namespace sorvek::os {

// Who listens at 127.0.0.1:port, as seen from root's tree: root and every
// process descending from it.
Result<PortHolder> treePortHolder(pid_t root, int64_t port);

}  // namespace sorvek::os
