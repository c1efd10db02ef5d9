/*
 * Finds a free loopback TCP port by binding a socket to port 0 and reading back the system's
 * choice; any failure gives an empty result. winsock2.h must precede windows.h, which can
 * otherwise pull in the conflicting winsock.h.
 */
#include <winsock2.h>
#include <windows.h>


#include "net.h"
#include "win/syslib.h"

namespace sorvek::os {
namespace {

// ws2_32 is loaded at first use; see win/syslib.h.
template <class F>
F ws(const char* name) {
  return win::sysProc<F>(L"ws2_32.dll", name);
}

bool socketsReady() {
  // Initialised once, even with concurrent callers; a failed start-up is remembered and not
  // retried.
  static bool ready = [] {
    auto startup = ws<decltype(&::WSAStartup)>("WSAStartup");
    WSADATA data;
    return startup && startup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

std::optional<int> pickLoopbackPort() {
  if (!socketsReady()) return std::nullopt;
  static const auto socket_ = ws<decltype(&::socket)>("socket");
  static const auto bind_ = ws<decltype(&::bind)>("bind");
  static const auto getsockname_ = ws<decltype(&::getsockname)>("getsockname");
  static const auto closesocket_ = ws<decltype(&::closesocket)>("closesocket");
  if (!socket_ || !bind_ || !getsockname_ || !closesocket_) return std::nullopt;

  SOCKET s = socket_(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // 127.0.0.1, port 0, both in network byte order.
  addr.sin_addr.s_addr = 0x0100007F;
  addr.sin_port = 0;
  std::optional<int> port;
  int len = sizeof addr;
  if (bind_(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname_(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    // The high byte comes first: bytes 0xC0 0x01 give 192 * 256 + 1 = 49153.
    const auto* p = reinterpret_cast<const unsigned char*>(&addr.sin_port);
    int value = (p[0] << 8) | p[1];
    if (value > 0) port = value;
  }
  // Also reached when bind fails; closing frees the port for the caller to bind.
  closesocket_(s);
  return port;
}

}  // namespace sorvek::os
