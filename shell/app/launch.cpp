#include "app/launch.h"

#include <thread>
#include <vector>

#include "app/identity.h"
#include "app/thread.h"
#include "base/environment.h"
#include "base/install_layout.h"
#include "base/log_rules.h"
#include "base/pathjoin.h"
#include "os/net.h"
#include "os/sysinfo.h"

namespace sorvek {
namespace {

// A server run that is a real child process. Its standard error reaches
// crash.log through a pipe: a thread of the run's own reads it and appends it
// line by line through the log, beside the shell's notes.
class ProcessRun final : public ServerRun {
 public:
  explicit ProcessRun(std::unique_ptr<os::Process> process) : process_(std::move(process)) {}
  ~ProcessRun() override {
    if (pump_.joinable()) {  // never waited for: the run is ended first
      process_->kill();
      (void)process_->wait();
      pump_.join();
    }
  }

  Status startPump(Log& log) {
    Result<std::thread> t = startThread([this, &log] { pumpErrors(log); });
    if (!t) return t.error();
    pump_ = std::move(*t);
    return {};
  }

  void kill() override { process_->kill(); }
  Result<os::PortHolder> portHolder(int64_t port) override { return process_->portHolder(port); }
  int64_t wait() override {
    Result<uint32_t> status = process_->wait();
    // The server's last lines are in the log before anyone notes its end.
    if (pump_.joinable()) pump_.join();
    return status ? int64_t(*status) : -1;
  }
  Result<size_t> readOutput(char* buf, size_t n) override {
    // An output that cannot be read would fill up and stall the server:
    // the run is ended instead, and its end handled like any other.
    Result<size_t> got = process_->readOutput(buf, n);
    if (got) return got;
    process_->kill();
    return size_t(0);
  }
  void release() override {}

 private:
  void pumpErrors(Log& log) {
    std::string pending;
    std::vector<char> buf(kLogLongestPiece);
    for (;;) {
      Result<size_t> got = process_->readErrors(buf.data(), buf.size());
      if (!got) process_->kill();  // as for the output
      if (!got || *got == 0) break;
      pending.append(buf.data(), *got);
      size_t take = pending.rfind('\n');
      take = take == std::string::npos ? 0 : take + 1;
      if (take == 0 && pending.size() >= kLogLongestPiece) take = pending.size();
      if (take == 0) continue;
      log.serverErrors(std::string_view(pending).substr(0, take));
      pending.erase(0, take);
    }
    if (!pending.empty()) log.serverErrors(pending);
  }

  std::unique_ptr<os::Process> process_;
  std::thread pump_;
};

EnvInputs environmentInputs(const LaunchContext& ctx, int64_t port) {
  EnvInputs in;
  in.own = os::environmentEntries();
  in.port = port;
  in.version = std::string(appVersion);
  in.dataDir = ctx.dataDir;
  in.shellPid = os::currentProcessId();
  in.secret = ctx.secret;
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

os::SpawnSpec LaunchRecipe::spawnSpec(std::vector<std::string> env) const {
  os::SpawnSpec spec;
  spec.program = program;
  spec.args = args;
  spec.workDir = workDir;
  spec.env = std::move(env);
  return spec;
}

int64_t freePort() { return os::pickLoopbackPort().value_or(8777); }

Result<std::shared_ptr<ServerRun>> launch(const LaunchContext& ctx, int64_t port) {
  Result<std::vector<std::string>> env = buildEnvironment(ctx.flavor, environmentInputs(ctx, port));
  if (!env) return env.error();

  // Each launch trims the log by the size rule and makes sure it can be
  // written; without it the server's standard error goes to the null device.
  const bool logged = ctx.log && ctx.log->crashLog().ok();
  os::SpawnSpec spec = baseRecipe(ctx.flavor, ctx.root).spawnSpec(std::move(*env));
  spec.pipeErrors = logged;
  spec.job = ctx.job;
  Result<std::unique_ptr<os::Process>> process = os::Process::spawn(spec);
  if (!process) return process.error();
  auto run = std::make_shared<ProcessRun>(std::move(*process));
  if (logged) {
    if (Status s = run->startPump(*ctx.log); !s) {
      run->kill();
      (void)run->wait();
      return s.error();
    }
  }
  return std::shared_ptr<ServerRun>(std::move(run));
}

}  // namespace sorvek
