// Which listening sockets a connection to 127.0.0.1:port reaches, read from
// the kernel's TCP tables as Linux prints them (/proc/net/tcp and tcp6).
// Pure text rules: the caller reads the files.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace sorvek {

// The socket inodes of the listeners in table (either file's text) that a
// connection to 127.0.0.1:port reaches: bound to 127.0.0.1, to any IPv4
// address, to any IPv6 address, or to ::ffff:127.0.0.1. Addresses are read
// as a little-endian machine prints them. Lines that cannot be read are
// skipped.
std::vector<uint64_t> loopbackListeners(std::string_view table, uint16_t port);

}  // namespace sorvek
