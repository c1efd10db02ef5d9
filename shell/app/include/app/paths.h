// The folders the shell works from: the install folder (the executable's)
// and the per-user data folder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/flavor.h"
#include "base/result.h"

namespace sorvek {

// Reads one environment variable; "" when it is not set.
using EnvLookup = std::function<std::string(const char*)>;

// True when the variable counts as set: any non-empty value, "0" included.
bool envSet(const EnvLookup& env, const char* name);

// The data folder as the environment decides it (not created here).
std::string chooseDataDir(Flavor flavor, const EnvLookup& env);

// Install folder from the executable's full path: the path without its last
// element, normalised; "." when the path is unknown.
std::string rootFromExecutable(Flavor flavor, const Result<std::string>& exe);

// The install folder of the running executable.
std::string resolveRoot();
// The data folder for this user, created with its parents (the outcome is
// not looked at).
std::string resolveDataDir();

// Path of the server's interpreter in the install folder.
std::string pythonPath(Flavor flavor, const std::string& root);
// "http://127.0.0.1:PORT/"
std::string pageUrl(int64_t port);

}  // namespace sorvek
