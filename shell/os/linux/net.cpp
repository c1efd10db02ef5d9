/*
 * Finds a free loopback TCP port by letting the kernel choose one, and closes the probing socket
 * before returning the number.
 */
#include "os/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "linux/errors.h"

namespace sorvek::os {

Result<int> pickLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return systemError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // getsockname replaces the zero port in addr with the one the kernel chose at bind.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::listen(fd, 1) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  // Taken before close, which can overwrite errno.
  const int err = errno;
  ::close(fd);
  if (!ok) return systemError("listen on 127.0.0.1", err);
  return int(ntohs(addr.sin_port));
}

}  // namespace sorvek::os
