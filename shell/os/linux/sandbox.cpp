#include "linux/sandbox.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/errors.h"

namespace sorvek::os {
namespace {

// An executable file at path, or why not.
Status executable(const std::string& path) {
  if (::access(path.c_str(), X_OK) != 0) return systemError(path);
  return {};
}

}  // namespace

Status sandboxCanStart(const SandboxTools& tools) {
  for (const std::string* tool : {&tools.bubblewrap, &tools.dbusProxy})
    if (Status s = executable(*tool); !s) return s;
  // The namespaces and mounts WebKitGTK asks bubblewrap for (a user
  // namespace too, which bubblewrap makes itself when it runs unprivileged);
  // inside, the only program certain to be there: bubblewrap itself.
  const gchar* argv[] = {tools.bubblewrap.c_str(), "--unshare-pid", "--unshare-net", "--unshare-uts",
                         "--die-with-parent", "--new-session",
                         "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                         "--", tools.bubblewrap.c_str(), "--version", nullptr};
  gchar* errors = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  // Neither our standard output nor any other descriptor of ours is
  // inherited; what bubblewrap says on its standard error is its reason.
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                    nullptr, nullptr, nullptr, &errors, &wait, &error);
  if (!ran) {
    Error e = failure(tools.bubblewrap + ": " + (error ? error->message : "could not be started"));
    if (error) g_error_free(error);
    g_free(errors);
    return e;
  }
  // Its words on one line, for a warning line of its own.
  std::string said;
  for (const char* c = errors ? errors : ""; *c; ++c) {
    if (*c != '\n' && *c != '\r')
      said += *c;
    else if (!said.empty() && said.back() != ' ')
      said += "; ";
  }
  g_free(errors);
  if (g_spawn_check_wait_status(wait, nullptr)) return {};
  while (!said.empty() && (said.back() == ' ' || said.back() == ';')) said.pop_back();
  if (said.empty())
    said = WIFEXITED(wait) ? "exit status " + std::to_string(WEXITSTATUS(wait))
                           : "signal " + std::to_string(WTERMSIG(wait));
  return failure(tools.bubblewrap + " cannot make the sandbox here: " + said);
}

}  // namespace sorvek::os
