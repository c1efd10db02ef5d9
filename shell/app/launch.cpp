#include "app/launch.h"

#include "app/identity.h"
#include "base/environment.h"
#include "base/pathjoin.h"
#include "os/net.h"
#include "os/sysinfo.h"

namespace sorvek {
namespace {

// A server run that is a real child process.
class ProcessRun final : public ServerRun {
 public:
  ProcessRun(std::unique_ptr<os::Process> process, os::File errorFile)
      : process_(std::move(process)), errorFile_(std::move(errorFile)) {}

  void kill() override { process_->kill(); }
  int64_t wait() override {
    Result<uint32_t> status = process_->wait();
    return status ? int64_t(*status) : -1;
  }
  Result<size_t> readOutput(char* buf, size_t n) override { return process_->readOutput(buf, n); }
  void release() override { errorFile_.close(); }

 private:
  std::unique_ptr<os::Process> process_;
  os::File errorFile_;
};

EnvInputs environmentInputs(const LaunchContext& ctx, int64_t port) {
  EnvInputs in;
  in.own = os::environmentEntries();
  in.port = port;
  in.version = std::string(appVersion);
  in.dataDir = ctx.dataDir;
  in.shellPid = os::currentProcessId();
  for (const OptionalTool& tool : optionalTools(ctx.flavor)) {
    std::vector<std::string_view> elems{ctx.root};
    elems.insert(elems.end(), tool.relative.begin(), tool.relative.end());
    std::string path = joinPath(ctx.flavor, elems);
    if (os::pathExists(path)) in.tools.emplace_back(std::string(tool.variable), path);
  }
  if (ctx.flavor == Flavor::Windows) in.systemRoot = os::getEnv("SYSTEMROOT");
  return in;
}

}  // namespace

LaunchRecipe baseRecipe(Flavor flavor, const std::string& root) {
  LaunchRecipe r;
  std::vector<std::string_view> prog{root};
  for (auto e : interpreterPath(flavor)) prog.push_back(e);
  std::vector<std::string_view> script{root};
  for (auto e : scriptPath(flavor)) script.push_back(e);
  r.program = joinPath(flavor, prog);
  r.args = {r.program, "-X", "utf8", "-u", "-B", joinPath(flavor, script)};
  r.workDir = root;
  return r;
}

int64_t freePort() { return os::pickLoopbackPort().value_or(8777); }

Result<std::shared_ptr<ServerRun>> launch(const LaunchContext& ctx, int64_t port) {
  LaunchRecipe r = baseRecipe(ctx.flavor, ctx.root);
  Result<std::vector<std::string>> env = buildEnvironment(ctx.flavor, environmentInputs(ctx, port));
  if (!env) return env.error();

  // Without crash.log the server's standard error goes to the null device.
  os::File errorFile;
  if (ctx.log)
    if (Result<os::File> f = ctx.log->crashLog()) errorFile = std::move(*f);
  os::SpawnSpec spec;
  spec.program = r.program;
  spec.args = r.args;
  spec.workDir = r.workDir;
  spec.env = std::move(*env);
  spec.stderrFile = errorFile.valid() ? &errorFile : nullptr;
  spec.job = ctx.job;
  Result<std::unique_ptr<os::Process>> process = os::Process::spawn(spec);
  if (!process) return process.error();  // the error file closes here
  return std::shared_ptr<ServerRun>(std::make_shared<ProcessRun>(std::move(*process), std::move(errorFile)));
}

}  // namespace sorvek
