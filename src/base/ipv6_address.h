// IPv6 addresses as the core holds them: 16 bytes in network order, prefixes
// of them, and their text in the standard short form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tv {

using Ipv6Address = std::array<std::uint8_t, 16>;

struct Ipv6Prefix {
    Ipv6Address address{};
    std::uint8_t length = 0;  // bits, at most 128

    bool operator==(const Ipv6Prefix&) const = default;
};

// Whether address lies in the prefix.
bool InPrefix(const Ipv6Address& address, const Ipv6Prefix& prefix);

// The prefix of that length that holds address (the bits past it cleared).
Ipv6Prefix PrefixOf(const Ipv6Address& address, std::uint8_t length);

// Addresses that never carry Internet traffic: link-local (fe80::/10),
// multicast (ff00::/8), unspecified (::) and loopback (::1). Given as the
// address's two 64-bit halves in host order, as the per-packet path reads
// them from a packet.
constexpr bool NeverInternet(std::uint64_t high, std::uint64_t low) {
    const auto first = static_cast<std::uint8_t>(high >> 56);
    if (first != 0) {  // the common case, global unicast, is decided here
        return first == 0xff || (high >> 54) == (0xfe80u >> 6);
    }
    return high == 0 && low <= 1;
}
bool NeverInternet(const Ipv6Address& address);

// ::ffff:a.b.c.d, an IPv4 address as an IPv6 socket sees it.
bool IsIpv4Mapped(const Ipv6Address& address);

// The text of an address in the short form of RFC 5952: lower-case hex
// without leading zeros, the longest run of two or more zero groups (the
// first of equal runs) written "::", and IPv4-mapped addresses ending in
// their dotted IPv4 text ("::ffff:192.0.2.1").
std::wstring FormatIPv6(const Ipv6Address& address);

// Reads an address in any of its text forms (full, "::"-compressed, with a
// dotted IPv4 tail); empty for anything else.
std::optional<Ipv6Address> ParseIPv6(const std::wstring& text);

}  // namespace tv
