// Start-up services of the desktop the shell runs on.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sorvek::os {

// Takes everything but the system folder out of the search for the libraries
// that the process, or any code it loads, asks for by name later: not the
// current folder, PATH or the executable's folder (Windows). The first call
// of the process, before anything loads a library. Nothing on Linux.
Status restrictLibrarySearch();
// Prepares the window thread (COM as a single-threaded apartment on Windows).
Status initWindowThread();
// Gives the process its application identity; the outcome is not reported.
void setAppIdentity(std::string_view id);

// The names one running instance is known by in the login session.
struct InstanceIdentity {
  std::string mutexName;    // Windows: the named mutex that marks it
  std::string runtimeName;  // Linux: base name of its lock file and socket
  std::string windowClass;  // the class and title a later start looks for
  std::string windowTitle;
};

// True when no other instance runs in this login session. Otherwise the
// running instance is asked to bring its window to the front (when it has
// one) and false is given.
bool claimSingleInstance(const InstanceIdentity& id);
// In the running instance, once its window exists: requests from later
// starts call present (on a thread of the service's; present dispatches).
void servePresentRequests(const InstanceIdentity& id, std::function<void()> present);

}  // namespace sorvek::os
