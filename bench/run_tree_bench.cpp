// A long session in a minute: 1,000 runs of the fixture server through the
// real supervision (the product's launch, sentinel or job, output reader,
// error pump, start timer and restart), each run starting a grandchild and
// ending on its own. What the shell holds after the first run is compared
// with what it holds after the last: descriptors or handles, threads,
// memory; and no process of any run may be left.
//
//   build/linux/bench/run_tree_bench [runs] [--samples=FILE] [--every=N]
//   wine build/windows/bench/run_tree_bench.exe [runs] [...]   (in the tests' prefix)
//
// --samples=FILE writes a CSV line of the same three quantities before the
// first run and after every Nth run (--every, 1 unless told), and always after
// run 1, halfway and after the last, for bench/plot.py to draw.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/launch.h"
#include "app/services.h"
#include "app/supervisor.h"
#include "testkit.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;

namespace {

struct Snapshot {
  long handles = 0;
  long threads = 0;
  long long memory = 0;
};

Snapshot take() { return {openHandleCount(), threadCount(), memoryBytes()}; }

// A snapshot after a given number of ended runs, and when it was taken.
struct Sample {
  size_t run = 0;
  double seconds = 0;
  Snapshot at;
};

bool writeSamples(const std::string& path, const std::vector<Sample>& samples) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const char* system = os::hostFlavor == Flavor::Windows ? "windows" : "linux";
  std::fprintf(f, "system,run,seconds,handles,threads,memory_bytes\n");
  for (const Sample& s : samples)
    std::fprintf(f, "%s,%zu,%.6f,%ld,%ld,%lld\n", system, s.run, s.seconds, s.at.handles, s.at.threads,
                 s.at.memory);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t runs = 1000, every = 1;
  std::string samplesPath;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--samples=", 10) == 0)
      samplesPath = argv[i] + 10;
    else if (std::strncmp(argv[i], "--every=", 8) == 0)
      every = std::max<size_t>(1, size_t(std::atol(argv[i] + 8)));
    else
      runs = size_t(std::atol(argv[i]));
  }
  FixtureInstall install("bench");
  TempDir data("sorvek-run-bench");
  TempDir pids("sorvek-run-bench-pids");
  Log log(os::hostFlavor, data.str());
  os::Job job;
  if (!job.create()) return 2;

  // The product's timings, scaled down: no pause before a restart, and a
  // restart window so short that the limit never stops the session.
  Timings timings;
  timings.restartPause = 0ms;
  timings.restartWindow = 1ns;

  std::mutex m;
  std::condition_variable cv;
  size_t launched = 0;
  bool done = false;
  Snapshot first{}, middle{}, last{};
  std::chrono::steady_clock::time_point start, end;
  // Room for every sample before the first run, so that keeping them moves
  // no memory during the session.
  std::vector<Sample> samples;
  if (!samplesPath.empty()) samples.reserve(runs / every + 5);
  auto sample = [&](size_t run, const Snapshot& at) {
    if (samplesPath.empty()) return;
    samples.push_back({run, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), at});
  };

  SupervisorServices svc = realSupervisorServices({os::hostFlavor, install.root(), data.str(), &job, &log, ""});
  auto realLaunch = svc.launch;
  Supervisor* supervisor = nullptr;
  svc.launch = [&](int64_t port) -> Result<std::shared_ptr<ServerRun>> {
    size_t k;
    {
      std::lock_guard<std::mutex> lock(m);
      k = launched++;
    }
    // Each run: a grandchild, a line of output, a line of errors, an exit.
    if (k == 1) first = take();
    if (k == runs / 2) middle = take();
    if (k > 0 && k < runs) {
      if (k == 1) sample(k, first);
      else if (k == runs / 2) sample(k, middle);
      else if (k % every == 0 && !samplesPath.empty()) sample(k, take());
    }
    if (k == runs) {
      last = take();
      sample(k, last);
      end = std::chrono::steady_clock::now();
      supervisor->stopServer();  // the launch below is then refused as a stop
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_all();
      return failure("the session is over");
    }
    install.script("child " + u8(pids.path() / (std::to_string(k) + ".pid")) +
                   "\nout a line of output\nerr a line of errors\nexit 0\n");
    return realLaunch(port);
  };
  // A message box would end the session early: the bench says so and stops.
  svc.alert = [&](const std::string& text) {
    std::fprintf(stderr, "alert after %zu runs: %s\n", launched, text.c_str());
    std::lock_guard<std::mutex> lock(m);
    done = true;
    end = std::chrono::steady_clock::now();
    last = take();
    sample(launched, last);
    cv.notify_all();
  };

  Supervisor sup(svc, timings, log, nullptr, &job, data.str());
  supervisor = &sup;
  const Snapshot before = take();
  start = std::chrono::steady_clock::now();
  sample(0, before);
  std::thread worker([&] { sup.startServer(); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
  }
  worker.join();

  size_t left = 0, counted = 0;
  for (size_t k = 0; k < runs; ++k) {
    const std::string text = readText(pids.path() / (std::to_string(k) + ".pid"));
    if (text.empty()) continue;
    ++counted;
    if (processAlive(std::stol(text))) ++left;
  }
  const std::vector<long> children = childProcesses();
  const double seconds = std::chrono::duration<double>(end - start).count();

  std::printf("runs %zu in %.1f s (%.1f ms a run), grandchildren seen %zu\n", runs, seconds,
              1000 * seconds / double(runs), counted);
  std::printf("%-22s %10s %12s %12s %12s\n", "", "before", "after run 1", "halfway", "after last");
  std::printf("%-22s %10ld %12ld %12ld %12ld\n", "descriptors/handles", before.handles, first.handles,
              middle.handles, last.handles);
  std::printf("%-22s %10ld %12ld %12ld %12ld\n", "threads", before.threads, first.threads, middle.threads,
              last.threads);
  std::printf("%-22s %10.2f %12.2f %12.2f %12.2f\n", "memory (MiB)", double(before.memory) / 1048576,
              double(first.memory) / 1048576, double(middle.memory) / 1048576, double(last.memory) / 1048576);
  std::printf("grandchildren alive at the end: %zu; children of the shell alive: %zu\n", left, children.size());
  if (!samplesPath.empty()) {
    if (!writeSamples(samplesPath, samples)) {
      std::fprintf(stderr, "cannot write %s\n", samplesPath.c_str());
      return 2;
    }
    std::printf("%zu samples (every %zu runs) written to %s\n", samples.size(), every, samplesPath.c_str());
  }
  // Wine opens and closes a handle of its own now and then: one either way
  // is no growth there.
  const long slack = os::hostFlavor == Flavor::Windows ? 1 : 0;
  const bool same = std::labs(last.handles - first.handles) <= slack && first.threads == last.threads;
  std::printf("%s\n", same && left == 0 && children.empty() && counted == runs ? "OK" : "DIFFERENT");
  return same && left == 0 && children.empty() ? 0 : 1;
}
