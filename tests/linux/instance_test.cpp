// The running instance's listener for later starts: a client that says
// nothing holds up no one, and accept errors back off instead of spinning.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "os/desktop.h"
#include "testkit.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;

namespace {

// CPU time this process has spent so far.
std::chrono::microseconds cpuTime() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

namespace {

// The running instance's side, listening in a runtime folder of its own;
// presented counts the requests it served.
class Listener {
 public:
  explicit Listener(const std::string& name) : id_{"", name, "webview", "Sorvek Music"} {
    setEnv("XDG_RUNTIME_DIR", runtime_.str().c_str());
    EXPECT_TRUE(os::claimSingleInstance(id_));
    os::servePresentRequests(id_, [this] { ++presented; });
    address_.sun_family = AF_UNIX;
    std::strncpy(address_.sun_path, (runtime_.str() + "/" + name + ".sock").c_str(), sizeof address_.sun_path - 1);
  }
  ~Listener() { unsetEnv("XDG_RUNTIME_DIR"); }

  // A later start of the program, as it asks.
  bool laterStart() { return os::claimSingleInstance(id_); }
  // A connected client socket of our own.
  int connectClient(int fd = -1) {
    if (fd < 0) fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0);
    return fd;
  }

  std::atomic<int> presented{0};  // the listener's thread outlives the test: never destroyed

 private:
  TempDir runtime_{"sorvek-instance"};
  os::InstanceIdentity id_;
  sockaddr_un address_{};
};

}  // namespace

TEST(SingleInstance, AClientThatSaysNothingHoldsUpNoOne) {
  auto& l = *new Listener("sorvek-silent-test");
  int silent = l.connectClient();
  EXPECT_FALSE(l.laterStart()) << "a second start is told apart";
  EXPECT_TRUE(eventually([&] { return l.presented == 1; }, 5s)) << "the later start waited for the silent client";
  ::close(silent);
}

TEST(SingleInstance, AcceptErrorsBackOffInsteadOfSpinning) {
  // Descriptors are handed out lowest first: once the client's socket is
  // made, every descriptor below it is taken. The listener's own (its lock,
  // its socket, the one its waiting accept holds) lie above it.
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  auto& l = *new Listener("sorvek-emfile-test");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = rlim_t(client) + 1;
  // From here on no new descriptor fits: after the request below (served
  // with the descriptor its accept already held, or not yet), each accept
  // fails at once.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  l.connectClient(client);
  const bool sent = ::write(client, "present\n", 8) == 8;
  const auto before = cpuTime();
  std::this_thread::sleep_for(1s);  // the span over which the listener's work is measured
  const auto spent = cpuTime() - before;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(sent);
  EXPECT_LT(spent, 200ms) << "the listener spun while accept kept failing";

  // Descriptors are free again: the request is served, and the next one.
  EXPECT_TRUE(eventually([&] { return l.presented == 1; }, 5s));
  ::close(client);
  EXPECT_FALSE(l.laterStart());
  EXPECT_TRUE(eventually([&] { return l.presented == 2; }, 5s));
}
