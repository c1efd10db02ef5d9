// Facts about the running process and the machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "base/flavor.h"
#include "base/result.h"

namespace sorvek::os {

// The flavour of the build this file is compiled into.
extern const Flavor hostFlavor;

// Full path of the running executable.
Result<std::string> executablePath();
// The value of an environment variable, "" when it is not set.
std::string getEnv(const char* name);
// Every environment entry in the order the system gives them ("NAME=value").
std::vector<std::string> environmentEntries();
int64_t currentProcessId();
// n bytes from the system's random source, fit for secrets.
Result<std::string> randomBytes(size_t n);

LocalTime localNow();

}  // namespace sorvek::os
