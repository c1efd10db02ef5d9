#include "win/ports.h"

#include <vector>

#include "win/errors.h"
#include "win/libraries.h"

namespace sorvek::os::win {
namespace {

// The table of one address family's listeners with their owners. The table
// may grow between the size query and the copy: ask again.
Result<std::vector<char>> listenerTable(ULONG family) {
  const IpHlpApi& ip = iphlpapi();
  if (!ip.complete()) return failure("iphlpapi.dll: GetExtendedTcpTable is missing");
  std::vector<char> buf(16 * 1024);
  for (int tries = 0; tries < 8; ++tries) {
    DWORD size = DWORD(buf.size());
    const DWORD rc = ip.GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return systemError("GetExtendedTcpTable", rc);
    buf.resize(size_t(size) + 4096);
  }
  return failure("GetExtendedTcpTable: the table keeps growing");
}

// The port of a table row: in network order, in the low 16 bits.
unsigned rowPort(DWORD raw) { return ((raw & 0xFF) << 8) | ((raw >> 8) & 0xFF); }

}  // namespace

Result<PortHolder> jobPortHolder(HANDLE tree, DWORD pid, int64_t port) {
  if (port <= 0 || port > 65535) return failure("no such port: " + std::to_string(port));
  std::vector<DWORD> owners;
  Result<std::vector<char>> v4 = listenerTable(AF_INET);
  if (!v4) return v4.error();
  const auto* t4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
  for (DWORD i = 0; i < t4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& r = t4->table[i];
    // The address in network order: 127.0.0.1, or any address.
    if (rowPort(r.dwLocalPort) == unsigned(port) && (r.dwLocalAddr == 0x0100007F || r.dwLocalAddr == 0))
      owners.push_back(r.dwOwningPid);
  }
  // Without IPv6 on the machine there is no such table to read.
  if (Result<std::vector<char>> v6 = listenerTable(AF_INET6)) {
    const auto* t6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    static const UCHAR kAny[16] = {};
    static const UCHAR kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    for (DWORD i = 0; i < t6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = t6->table[i];
      if (rowPort(r.dwLocalPort) == unsigned(port) &&
          (!memcmp(r.ucLocalAddr, kAny, 16) || !memcmp(r.ucLocalAddr, kMapped, 16)))
        owners.push_back(r.dwOwningPid);
    }
  }
  if (owners.empty()) return PortHolder::Nobody;
  for (DWORD owner : owners) {
    // Process 0 listens nowhere: a system that names no owners (Wine gives
    // 0 for every row) cannot say who holds the port.
    if (owner == 0) return failure("GetExtendedTcpTable names no owner of port " + std::to_string(port));
    if (owner == pid) continue;
    BOOL inTree = FALSE;
    HANDLE h = tree ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner) : nullptr;
    if (h) {
      if (!IsProcessInJob(h, tree, &inTree)) inTree = FALSE;
      CloseHandle(h);
    }
    if (!inTree) return PortHolder::Other;
  }
  return PortHolder::Tree;
}

}  // namespace sorvek::os::win
