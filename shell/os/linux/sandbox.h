// Whether WebKitGTK's sandbox for the page's web process can start here.
// WebKitGTK starts the web process inside bubblewrap, and the D-Bus proxy
// for it, from fixed paths; when either tool is missing or bubblewrap cannot
// make its namespaces, WebKitGTK ends the whole program (g_error) at the
// first web process instead of running it without the sandbox. So the
// window asks first, and turns the sandbox on only when it can start.
#pragma once
#include <string>

#include "base/result.h"

namespace sorvek::os {

// The programs WebKitGTK runs for its sandbox, where Debian's WebKitGTK
// looks for them (packages bubblewrap and xdg-dbus-proxy).
struct SandboxTools {
  std::string bubblewrap = "/usr/bin/bwrap";
  std::string dbusProxy = "/usr/bin/xdg-dbus-proxy";
};

// Ok when both tools are there and bubblewrap, started the way WebKitGTK
// starts it (mount, process, network and host-name namespaces of its own,
// and a user namespace where it runs unprivileged; a fresh /proc and /dev),
// runs a program inside. Otherwise why
// not, in words for the maker: the missing tool, or bubblewrap's own words.
// Blocks for the trial run (a few milliseconds).
Status sandboxCanStart(const SandboxTools& tools = {});

}  // namespace sorvek::os
