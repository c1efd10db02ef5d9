// Starting one server run: the recipe as plain data, then the process.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/server_run.h"
#include "base/flavor.h"
#include "base/result.h"
#include "os/process.h"

namespace sorvek {

struct LaunchRecipe {
  std::string program;
  std::vector<std::string> args;
  std::string workDir;

  // What the process layer starts: this recipe with the environment env.
  os::SpawnSpec spawnSpec(std::vector<std::string> env) const;
};

// The program, arguments and working folder for an install folder.
LaunchRecipe baseRecipe(Flavor flavor, const std::string& root);

// A free TCP port on 127.0.0.1, or 8777 when none could be found.
int64_t freePort();

// What every launch reads; none of it changes while the shell runs.
struct LaunchContext {
  Flavor flavor;
  std::string root;
  std::string dataDir;
  os::Job* job = nullptr;  // none: runs are not contained
  Log* log = nullptr;      // the server's standard error goes to its crash.log
  std::string secret;      // the start's secret, handed on as SORVEK_TOKEN
};

// Starts a server run listening on port, placed in the job. The error names
// what failed in the system's words; its mayPass comes from the process
// layer's start (another process took a name the start needed first).
Result<std::shared_ptr<ServerRun>> launch(const LaunchContext& ctx, int64_t port);

}  // namespace sorvek
