// What the capture does with one IPv6 packet: whether it is the machine's
// Internet traffic, which way it goes, the length it counts and the ports it
// carries. The same rules as for IPv4: traffic between one of the
// interface's global addresses and a peer outside the interface's on-link
// prefixes; link-local and multicast traffic never counts. Pure functions of
// the packet's bytes, tested without any OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/ipv6_address.h"

namespace tv {

// The interface's side of the IPv6 rules.
struct MonitoredIpv6 {
    std::vector<Ipv6Address> addresses;  // its global addresses
    std::vector<Ipv6Prefix> onLink;      // its on-link prefixes
};

// The same, made ready for the per-packet path: addresses and prefixes as
// two 64-bit halves each, as they lie in a packet, with the prefixes' masks
// built, so that a packet's addresses are compared where they lie.
class PreparedIpv6 {
  public:
    struct Halves {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
    };
    struct Prefix {
        Halves bits;  // the prefix's address under its mask
        Halves mask;
    };

    PreparedIpv6() = default;
    explicit PreparedIpv6(const MonitoredIpv6& monitored);

    bool Empty() const { return addresses_.empty(); }
    bool IsOurs(const Halves& address) const;
    bool OnLink(const Halves& address) const;

  private:
    std::vector<Halves> addresses_;
    std::vector<Prefix> onLink_;
};

enum class Ipv6Class {
    NotIpv6,       // too short for an IPv6 header, or another IP version
    NotOurs,       // neither end is one of our addresses, or link-local/multicast
    LocalNetwork,  // the peer is on the link
    Counted,       // Internet traffic
};

struct Ipv6Verdict {
    Ipv6Class kind = Ipv6Class::NotIpv6;
    bool upload = false;       // from one of our addresses
    std::uint32_t length = 0;  // payload length plus the 40-byte header
    // The transport protocol (6 TCP, 17 UDP) when the ports were found: they
    // are not behind a non-first fragment, an encrypted payload, or headers
    // beyond the captured bytes.
    bool hasPorts = false;
    std::uint8_t protocol = 0;
    // The transport header's first four bytes as they lie: the source port,
    // then the destination port, in network order. Kept as one word, so
    // that the counter reads back what one store wrote.
    std::uint32_t ports = 0;

    std::uint16_t SourcePort() const { return PortAt(0); }
    std::uint16_t DestinationPort() const { return PortAt(2); }
    std::uint16_t LocalPort() const { return upload ? SourcePort() : DestinationPort(); }
    std::uint16_t RemotePort() const { return upload ? DestinationPort() : SourcePort(); }

  private:
    std::uint16_t PortAt(int offset) const {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &ports, sizeof bytes);
        return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
    }
};

// Classifies one packet.
//   ip:             the packet from its IPv6 header on
//   capturedLength: bytes available at ip
//   wireLength:     the packet's length on the wire from the IPv6 header on;
//                   counted when the header's payload length is 0 (a jumbogram
//                   or an offload super-packet)
// The extension headers (hop-by-hop, routing, fragment, destination options,
// authentication) are walked to the transport header.
Ipv6Verdict ClassifyIpv6Packet(const std::uint8_t* ip, std::size_t capturedLength,
                               std::uint32_t wireLength, const PreparedIpv6& monitored);
// The same for an interface not yet prepared (it is prepared on each call).
Ipv6Verdict ClassifyIpv6Packet(const std::uint8_t* ip, std::size_t capturedLength,
                               std::uint32_t wireLength, const MonitoredIpv6& monitored);

}  // namespace tv
