// Dumps of the kernel's IPv4 and IPv6 socket tables over sock_diag netlink.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tv::linux_os {

struct DiagSocket {
    bool ipv6 = false;             // an AF_INET6 socket (its addresses in the 16-byte fields)
    std::uint8_t state = 0;        // kernel TCP state
    std::uint32_t localAddr = 0;   // network order; IPv4 sockets only
    std::uint16_t localPort = 0;   // network order
    std::uint32_t remoteAddr = 0;  // network order; IPv4 sockets only
    std::uint16_t remotePort = 0;  // network order
    std::array<std::uint8_t, 16> localAddr6{};  // IPv6 sockets only
    std::array<std::uint8_t, 16> remoteAddr6{};
    std::uint64_t inode = 0;   // 0 when no file holds the socket (TIME-WAIT ...)
    std::uint64_t cookie = 0;  // the kernel's id of the socket (as BPF programs see it)
};

// Whether a NETLINK_SOCK_DIAG socket can be opened.
bool SockDiagPresent();

// Every socket of protocol (IPPROTO_TCP or IPPROTO_UDP) in one of the kernel
// states of the stateMask bits: the IPv4 sockets, then the IPv6 sockets. A
// kernel without IPv6 diagnostics (IPv6 absent or disabled) gives the IPv4
// sockets alone. 0 on success, otherwise an errno value.
int DumpInetSockets(int protocol, std::uint32_t stateMask, std::vector<DiagSocket>& sockets);

}  // namespace tv::linux_os
