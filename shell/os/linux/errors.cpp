#include "linux/errors.h"

#include <cstring>

namespace sorvek::os {

Error systemError(const std::string& what, int err) { return failure(what + ": " + std::strerror(err)); }

}  // namespace sorvek::os
