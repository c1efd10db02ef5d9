// The health client on WinHTTP under Wine, against the fixture server's HTTP
// answers and against a loopback server of the test's own for the answers the
// fixture cannot give (bytes trickling in, counted and slow redirects,
// redirects of every spelling within and out of the origin, the headers on
// each request, cookies, a proxy).
#include <winsock2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "os/http.h"
#include "os/net.h"
#include "../wintest.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Time enough for a loaded machine beyond the limit; the check is that the
// limit holds, not how fast the client is.
constexpr auto kLimit = 1000ms;
constexpr auto kMargin = 2000ms;

int freeLoopbackPort() {
  auto p = os::pickLoopbackPort();
  EXPECT_TRUE(p);
  return p.value_or(0);
}

// The status code, or -1 for a transport failure.
int statusOf(const Result<int>& r) { return r ? *r : -1; }

std::string pingUrl(int port, const std::string& path = "/api/ping") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// The fixture server answering HTTP in one mode on a port of its own.
class FixtureHttp {
 public:
  explicit FixtureHttp(const std::string& mode) : port_(freeLoopbackPort()) {
    EXPECT_TRUE(job_.create());
    install_.script("http " + mode + "\nout READY\nhang\n");
    os::SpawnSpec spec = fixtureLaunch(install_);
    spec.env.push_back("SORVEK_PORT=" + std::to_string(port_));
    spec.job = &job_;
    process_ = spawnOrFail(spec);
    std::string out;
    char buf[256];
    // READY is written once the listener is up.
    while (process_ && out.find("READY\n") == std::string::npos) {
      long n = readSome(*process_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    EXPECT_NE(out.find("READY\n"), std::string::npos) << out;
  }
  ~FixtureHttp() {
    if (process_) {
      process_->kill();
      waitFor(*process_);
    }
    job_.close();
  }
  int port() const { return port_; }

 private:
  int port_;
  FixtureInstall install_;
  os::Job job_;
  std::unique_ptr<os::Process> process_;
};

// A loopback HTTP server of the test's own: each connection is handed to
// `serve`, which reads requests and writes answers until the test ends.
class Server {
 public:
  class Conn {
   public:
    Conn(Server& server, SOCKET s) : server_(server), s_(s) {}
    // The next request's head ("" once the client has gone or the test ends).
    std::string request() {
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos) {
        if (recv(s_, &c, 1, 0) != 1) return "";
        head += c;
      }
      return head;
    }
    bool send(const std::string& bytes) {
      return ::send(s_, bytes.data(), int(bytes.size()), 0) == int(bytes.size());
    }
    // Pauses; false once the test ends.
    bool pause(std::chrono::milliseconds d) { return !server_.waitStop(d); }

   private:
    Server& server_;
    SOCKET s_;
  };

  explicit Server(std::function<void(Conn&)> serve) : serve_(std::move(serve)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener_, 16), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        SOCKET s = accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET) return;  // the listener was closed
        std::lock_guard<std::mutex> lock(mu_);
        ++connections_;
        sockets_.push_back(s);
        threads_.emplace_back([this, s] {
          Conn c(*this, s);
          serve_(c);
          shutdown(s, SD_BOTH);
        });
      }
    });
  }
  ~Server() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    closesocket(listener_);
    acceptor_.join();
    // No new connection comes now; a blocked read ends with its socket.
    for (SOCKET s : sockets_) shutdown(s, SD_BOTH);
    for (std::thread& t : threads_) t.join();
    for (SOCKET s : sockets_) closesocket(s);
    WSACleanup();
  }
  int port() const { return port_; }
  int connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
  }

 private:
  bool waitStop(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [&] { return stop_; });
  }
  std::function<void(Conn&)> serve_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  int connections_ = 0;
  std::vector<SOCKET> sockets_;
  std::vector<std::thread> threads_;
};

// The number in a request line "GET /hop/N HTTP/1.1", or -1.
int hopOf(const std::string& request) {
  const size_t at = request.find("/hop/");
  return at == std::string::npos ? -1 : std::atoi(request.c_str() + at + 5);
}

std::string redirectTo(const std::string& path) {
  return "HTTP/1.1 302 Found\r\nLocation: " + path + "\r\nContent-Length: 0\r\n\r\n";
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct Timed {
  int status;
  Clock::duration took;
};

// The heads of the requests a server received, from any of its connections.
class Heard {
 public:
  void add(const std::string& head) {
    std::lock_guard<std::mutex> lock(mu_);
    heads_.push_back(head);
  }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> heads_;
};

// The target of a request line "GET /x HTTP/1.1".
std::string targetOf(const std::string& head) {
  const size_t from = head.find(' ') + 1, to = head.find(' ', from);
  return head.substr(from, to - from);
}

// How many lines of the head are exactly this header line.
size_t headerLines(const std::string& head, const std::string& line) {
  size_t n = 0;
  for (size_t at = head.find("\r\n" + line + "\r\n"); at != std::string::npos;
       at = head.find("\r\n" + line + "\r\n", at + 1))
    ++n;
  return n;
}

// The text with "{port}" and "{other}" written out.
std::string withPorts(std::string text, int port, int other = 0) {
  for (const auto& [name, value] : {std::pair<std::string, int>{"{port}", port}, {"{other}", other}})
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), std::to_string(value));
  return text;
}

const std::vector<std::string> kSecretHeaders = {"X-Sorvek-Token: 0123abcd", "X-Second: two"};

Timed timedGet(os::HttpClient& client, const std::string& url) {
  const auto start = Clock::now();
  const int status = statusOf(client.get(url));
  return {status, Clock::now() - start};
}

}  // namespace

TEST(HealthClient, FinalStatusOfTheFixtureServer) {
  os::HttpClient client(kLimit);  // one client for every request, as the watchdog has
  const struct {
    const char* mode;
    int status;
  } cases[] = {
      {"200", 200}, {"204", 204}, {"404", 404}, {"500", 500}, {"503", 503},
      {"redirect", -1},  // an endless chain: the tenth redirect fails
      {"hang", -1},      // accepts and never answers
      {"200", 200},      // the client still works after a request it gave up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    FixtureHttp server(c.mode);
    const Timed r = timedGet(client, pingUrl(server.port()));
    EXPECT_EQ(r.status, c.status);
    EXPECT_LT(r.took, kLimit + kMargin);
    if (std::string(c.mode) == "hang") {
      EXPECT_GE(r.took, kLimit - 50ms) << "gave up early";
    }
  }
}

TEST(HealthClient, NothingListeningIsATransportError) {
  os::HttpClient client(kLimit);
  EXPECT_EQ(statusOf(client.get(pingUrl(freeLoopbackPort()))), -1);
  EXPECT_EQ(statusOf(client.get("not a url")), -1);
}

TEST(HealthClient, TheLimitHoldsForTheWholeExchange) {
  // Each of these keeps every single phase within the limit, only the whole
  // exchange exceeds it.
  const struct {
    const char* what;
    std::function<void(Server::Conn&)> serve;
  } cases[] = {
      {"the answer's head trickles in",
       [](Server::Conn& c) {
         if (c.request().empty() || !c.send("HTTP/1.1 200 OK\r\n")) return;
         while (c.pause(50ms) && c.send("X")) {
         }
       }},
      {"slow redirects",
       [](Server::Conn& c) {
         for (std::string r; !(r = c.request()).empty();) {
           if (!c.pause(kLimit / 3)) return;
           const int hop = hopOf(r);
           if (!c.send(hop >= 5 ? kOk : redirectTo("/hop/" + std::to_string(hop + 1)))) return;
         }
       }},
  };
  os::HttpClient client(kLimit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(c.serve);
    const Timed r = timedGet(client, pingUrl(server.port(), "/hop/0"));
    EXPECT_EQ(r.status, -1);
    EXPECT_LT(r.took, kLimit + kMargin);
  }
}

TEST(HealthClient, TheBodyIsNotWaitedFor) {
  // The head is complete; the body comes slower than the limit allows.
  Server server([](Server::Conn& c) {
    if (c.request().empty() || !c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    while (c.pause(50ms) && c.send("X")) {
    }
  });
  os::HttpClient client(kLimit);
  EXPECT_EQ(statusOf(client.get(pingUrl(server.port()))), 200);
}

TEST(HealthClient, NineRedirectsAreFollowedTheTenthFails) {
  for (const int hops : {9, 10}) {
    SCOPED_TRACE(hops);
    std::atomic<int> last{-1};
    Server server([&](Server::Conn& c) {
      for (std::string r; !(r = c.request()).empty();) {
        const int hop = hopOf(r);
        last = hop;
        if (!c.send(hop >= hops ? kOk : redirectTo("/hop/" + std::to_string(hop + 1)))) return;
      }
    });
    os::HttpClient client(5s);
    EXPECT_EQ(statusOf(client.get(pingUrl(server.port(), "/hop/0"))), hops == 9 ? 200 : -1);
    EXPECT_EQ(last, 9);  // the request after the ninth redirect is the last one made
  }
}

TEST(HealthClient, RedirectsWithinTheOriginAreFollowedWithTheHeadersOnEveryRequest) {
  // Each answer redirects with another status and another spelling of an
  // address on the same origin; the request after it asks for `next`.
  const struct Step {
    const char* status;
    const char* location;
    const char* next;
  } steps[] = {
      {"301 Moved Permanently", "/b/one", "/b/one"},
      {"302 Found", "two?x=1", "/b/two?x=1"},
      {"303 See Other", "../c/./three", "/c/three"},
      {"307 Temporary Redirect", "http://127.0.0.1:{port}/four", "/four"},
      {"308 Permanent Redirect", "//127.0.0.1:{port}/five#not-sent", "/five"},
      {"302 Found", "?six", "/five?six"},
  };
  Heard heard;
  std::atomic<int> port{0};
  Server server([&](Server::Conn& c) {
    for (std::string r; !(r = c.request()).empty();) {
      heard.add(r);
      const size_t n = heard.heads().size() - 1;
      const std::string answer = n < std::size(steps) ? "HTTP/1.1 " + std::string(steps[n].status) +
                                                            "\r\nLocation: " + withPorts(steps[n].location, port) +
                                                            "\r\nContent-Length: 0\r\n\r\n"
                                                      : kOk;
      if (!c.send(answer)) return;
    }
  });
  port = server.port();
  os::HttpClient client(5s);
  EXPECT_EQ(statusOf(client.get(pingUrl(port, "/start"), kSecretHeaders)), 200);

  std::vector<std::string> targets = {"/start"};
  for (const Step& s : steps) targets.push_back(s.next);
  const std::vector<std::string> heads = heard.heads();
  std::vector<std::string> asked;
  for (const std::string& h : heads) {
    SCOPED_TRACE(h);
    asked.push_back(targetOf(h));
    // Each header once on every request, none doubled by a hop.
    for (const std::string& line : kSecretHeaders) EXPECT_EQ(headerLines(h, line), 1u);
  }
  EXPECT_EQ(asked, targets);
}

TEST(HealthClient, ARedirectToAnotherOriginFailsAndTheHeadersStayWithTheOrigin) {
  // The server's own port under another name or scheme, another port, and
  // an address two readers could take for different hosts.
  const struct Case {
    const char* location;
    bool mayFollow;  // a reader may take it for the origin's own path
  } cases[] = {
      {"http://localhost:{port}/api/ping", false},
      {"//localhost:{port}/api/ping", false},
      {"HTTP://LOCALHOST:{port}/", false},
      {"https://127.0.0.1:{port}/api/ping", false},
      {"http://127.0.0.1:{other}/api/ping", false},
      {"http://127.0.0.1:{port}@localhost:{other}/", false},
      {"http://127.0.0.1:{port}\\@localhost:{other}/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    Heard heard, elsewhere;
    Server other([&](Server::Conn& conn) {
      for (std::string r; !(r = conn.request()).empty();) {
        elsewhere.add(r);
        if (!conn.send(kOk)) return;
      }
    });
    std::atomic<int> port{0};
    Server server([&](Server::Conn& conn) {
      for (std::string r; !(r = conn.request()).empty();) {
        heard.add(r);
        if (!conn.send(heard.heads().size() > 1 ? kOk : redirectTo(withPorts(c.location, port, other.port()))))
          return;
      }
    });
    port = server.port();
    os::HttpClient client(5s);
    const int status = statusOf(client.get(pingUrl(port), kSecretHeaders));
    if (!c.mayFollow) {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(heard.heads().size(), 1u);
      EXPECT_EQ(server.connections(), 1);
    }
    // Whatever the reading, nothing but the origin itself heard a request.
    EXPECT_EQ(other.connections(), 0);
    EXPECT_EQ(elsewhere.heads(), std::vector<std::string>{});
    for (const std::string& h : heard.heads())
      EXPECT_EQ(headerLines(h, "Host: 127.0.0.1:" + std::to_string(port)), 1u) << h;
  }
}

TEST(HealthClient, NoCookiesAreKept) {
  // A cookie set by a redirect or a previous answer would come back in the
  // next request; this server answers 200 only to requests without one.
  Server server([](Server::Conn& c) {
    for (std::string r; !(r = c.request()).empty();) {
      const bool sent = r.find("\r\nCookie:") != std::string::npos;
      const std::string setCookie = "Set-Cookie: session=1; Path=/\r\n";
      const std::string answer =
          sent ? "HTTP/1.1 409 Cookie\r\nContent-Length: 0\r\n\r\n"
          : hopOf(r) == 0
              ? "HTTP/1.1 302 Found\r\n" + setCookie + "Location: /hop/1\r\nContent-Length: 0\r\n\r\n"
              : "HTTP/1.1 200 OK\r\n" + setCookie + "Content-Length: 0\r\n\r\n";
      if (!c.send(answer)) return;
    }
  });
  os::HttpClient client(5s);
  EXPECT_EQ(statusOf(client.get(pingUrl(server.port(), "/hop/0"))), 200);
  EXPECT_EQ(statusOf(client.get(pingUrl(server.port(), "/hop/1"))), 200);
}

TEST(HealthClient, NoProxyWhateverTheEnvironmentSays) {
  // The system's HTTP library reads the proxy variables once, when it is
  // first used, so the client runs in a process that starts with them.
  Server proxy([](Server::Conn& c) {
    if (!c.request().empty()) c.send("HTTP/1.1 502 Proxy\r\nContent-Length: 0\r\n\r\n");
  });
  Server direct([](Server::Conn& c) {
    if (!c.request().empty()) c.send(kOk);
  });
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  os::SpawnSpec spec;
  spec.program = SORVEK_HTTP_PROBE;
  spec.args = {spec.program, pingUrl(direct.port()), "5000"};
  spec.workDir = u8(fromU8(spec.program).parent_path());
  for (const std::string& e : os::environmentEntries()) {
    const std::string name = e.substr(0, e.find('='));
    if (_stricmp(name.c_str(), "http_proxy") != 0 && _stricmp(name.c_str(), "all_proxy") != 0 &&
        _stricmp(name.c_str(), "no_proxy") != 0)
      spec.env.push_back(e);
  }
  for (const char* v : {"http_proxy", "all_proxy"}) spec.env.push_back(std::string(v) + "=" + proxyUrl);
  auto probe = spawnOrFail(spec);
  ASSERT_TRUE(probe);
  const std::string out = readAll(*probe);
  EXPECT_EQ(waitFor(*probe), 0);
  EXPECT_EQ(std::atoi(out.c_str()), 200) << out;
  EXPECT_EQ(proxy.connections(), 0);
}
