/*
 * Finds a free TCP port on the loopback address by binding a socket to port 0, reading back the
 * port the system chose and closing the socket again. The socket library is started on the first
 * request.
 */
#include "os/net.h"

#include "win/libraries.h"

namespace sorvek::os {
namespace {

// The socket library's last error for a call that failed.
Error socketError(const char* what) {
  return failure(std::string(what) + ": socket error " + std::to_string(win::ws2_32().WSAGetLastError()));
}

// Startup is tried once per process and its outcome remembered, so a failure is final.
bool socketsReady() {
  static bool ready = [] {
    const win::Ws2_32& ws = win::ws2_32();
    WSADATA data;
    return ws.complete() && ws.WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

// The port is no longer held once this returns, so the caller should use it soon.
Result<int> pickLoopbackPort() {
  if (!socketsReady()) return failure("the socket library is not available");
  const win::Ws2_32& ws = win::ws2_32();
  SOCKET s = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return socketError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // 127.0.0.1, port 0, both in network byte order.
  addr.sin_addr.s_addr = 0x0100007F;
  addr.sin_port = 0;
  int len = sizeof addr;
  Result<int> port = failure("no port");
  if (ws.bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    port = socketError("bind");
  } else if (ws.getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    port = socketError("getsockname");
  } else {
    // The port is in network byte order, high byte first: bytes 0xC0 0x01 give 192 * 256 + 1 =
    // 49153.
    const auto* p = reinterpret_cast<const unsigned char*>(&addr.sin_port);
    if (int value = (p[0] << 8) | p[1]; value > 0) port = value;
  }
  ws.closesocket(s);
  return port;
}

}  // namespace sorvek::os
