// One line of the sockets list: an IPv4 or IPv6 TCP or UDP endpoint with its
// owner, and the texts shown for it.
#pragma once

#include <cstdint>
#include <string>

#include "base/ipv4_text.h"
#include "base/ipv6_address.h"

namespace tv {

struct SocketRow {
    std::wstring strProcessName;
    std::uint32_t dwPid = 0;
    bool bTcp = false;
    std::uint32_t dwLocalAddr = 0;   // network byte order
    std::uint32_t dwLocalPort = 0;   // host byte order
    std::uint32_t dwRemoteAddr = 0;  // network byte order; 0 for UDP
    std::uint32_t dwRemotePort = 0;  // host byte order; 0 for UDP
    std::uint32_t dwState = 0;       // MIB TCP state 1..12; 0 for UDP
    bool bIpv6 = false;              // the addresses are the 16-byte ones
    Ipv6Address ucLocalAddr{};       // IPv6 rows only
    Ipv6Address ucRemoteAddr{};      // IPv6 rows only; :: for UDP

    std::wstring GetProtocolText() const;
    // Dotted IPv4, or IPv6 in the short form ("::1", "::ffff:192.0.2.1").
    std::wstring GetLocalAddressText() const;
    std::wstring GetRemoteAddressText() const;
    std::wstring GetLocalPortText() const;   // empty for port 0
    std::wstring GetRemotePortText() const;  // empty for port 0
    std::wstring GetStateText() const;       // empty for 0 and values above 12
};

}  // namespace tv
