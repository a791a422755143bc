// Dumps of the kernel's IPv4 socket table over sock_diag netlink.
#pragma once

#include <cstdint>
#include <vector>

namespace tv::linux_os {

struct DiagSocket {
    std::uint8_t state = 0;        // kernel TCP state
    std::uint32_t localAddr = 0;   // network order
    std::uint16_t localPort = 0;   // network order
    std::uint32_t remoteAddr = 0;  // network order
    std::uint16_t remotePort = 0;  // network order
    std::uint64_t inode = 0;       // 0 when no file holds the socket (TIME-WAIT ...)
};

// Whether a NETLINK_SOCK_DIAG socket can be opened.
bool SockDiagPresent();

// Every IPv4 socket of protocol (IPPROTO_TCP or IPPROTO_UDP) in one of the
// kernel states of the stateMask bits. 0 on success, otherwise an errno value.
int DumpInetSockets(int protocol, std::uint32_t stateMask, std::vector<DiagSocket>& sockets);

}  // namespace tv::linux_os
