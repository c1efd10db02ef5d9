// Loopback networking.
#pragma once
#include "base/result.h"

namespace sorvek::os {

// Opens a listener on 127.0.0.1:0, reads the port the system chose, closes it.
Result<int> pickLoopbackPort();

}  // namespace sorvek::os
