#include "capture/ipv6_rules.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "capture/wire_bytes.h"

namespace tv {
namespace {

constexpr std::size_t kHeaderLength = 40;
constexpr int kMaxExtensionHeaders = 16;  // a longer chain is not followed

enum NextHeader : std::uint8_t {
    kHopByHop = 0,
    kTcp = 6,
    kUdp = 17,
    kRouting = 43,
    kFragment = 44,
    kEsp = 50,
    kAuthentication = 51,
    kNoNextHeader = 59,
    kDestinationOptions = 60,
};

// An address as two 64-bit halves in host order, read where it lies: the
// packet's addresses are compared in place, two words at a time.
using Halves = PreparedIpv6::Halves;

std::uint64_t Raw64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t ToHost(std::uint64_t networkOrder) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(networkOrder);
    }
    return networkOrder;
}

// Comparing for equality and under a mask needs no byte order: the halves
// are kept as they lie in memory, masks included.
Halves HalvesAt(const std::uint8_t* p) {
    return {Raw64(p), Raw64(p + 8)};
}

// The masks of a prefix length: the bits it holds of each half.
Halves MaskOf(int length) {
    const int bits = std::clamp(length, 0, 128);
    return {bits == 0    ? 0
            : bits >= 64 ? ~0ull
                         : ~0ull << (64 - bits),
            bits <= 64    ? 0
            : bits == 128 ? ~0ull
                          : ~0ull << (128 - bits)};
}

// Walks the extension headers from the fixed header to the transport header
// and reads its ports into the verdict where they can be found.
void FindPorts(const std::uint8_t* ip, std::size_t captured, Ipv6Verdict& verdict) {
    std::uint8_t next = ip[6];
    std::size_t offset = kHeaderLength;
    for (int i = 0; i < kMaxExtensionHeaders; ++i) {
        switch (next) {
            case kTcp:
            case kUdp: {
                if (offset + 4 > captured) {
                    return;
                }
                std::memcpy(&verdict.ports, ip + offset, sizeof verdict.ports);
                verdict.hasPorts = true;
                verdict.protocol = next;
                return;
            }
            case kHopByHop:
            case kRouting:
            case kDestinationOptions:
            case kAuthentication: {
                if (offset + 2 > captured) {
                    return;
                }
                const std::size_t length = next == kAuthentication
                                               ? (std::size_t{ip[offset + 1]} + 2) * 4
                                               : (std::size_t{ip[offset + 1]} + 1) * 8;
                next = ip[offset];
                offset += length;
                break;
            }
            case kFragment: {
                if (offset + 8 > captured) {
                    return;
                }
                // Only the first fragment carries the transport header.
                if ((Be16(ip + offset + 2) >> 3) != 0) {
                    return;
                }
                next = ip[offset];
                offset += 8;
                break;
            }
            default:  // ESP, no next header, or a protocol without ports
                return;
        }
    }
}

}  // namespace

PreparedIpv6::PreparedIpv6(const MonitoredIpv6& monitored) {
    // Addresses that never carry Internet traffic are left out, so that a
    // packet's own side needs no such test once it is found among ours.
    for (const Ipv6Address& address : monitored.addresses) {
        if (!NeverInternet(address)) {
            addresses_.push_back(HalvesAt(address.data()));
        }
    }
    onLink_.reserve(monitored.onLink.size());
    for (const Ipv6Prefix& prefix : monitored.onLink) {
        const Halves hostMask = MaskOf(prefix.length);
        const Halves mask{ToHost(hostMask.high), ToHost(hostMask.low)};
        const Halves bits = HalvesAt(prefix.address.data());
        onLink_.push_back({{bits.high & mask.high, bits.low & mask.low}, mask});
    }
}

bool PreparedIpv6::IsOurs(const Halves& a) const {
    for (const Halves& ours : addresses_) {
        if (ours.high == a.high && ours.low == a.low) {
            return true;
        }
    }
    return false;
}

bool PreparedIpv6::OnLink(const Halves& a) const {
    for (const Prefix& prefix : onLink_) {
        if ((a.high & prefix.mask.high) == prefix.bits.high &&
            (a.low & prefix.mask.low) == prefix.bits.low) {
            return true;
        }
    }
    return false;
}

Ipv6Verdict ClassifyIpv6Packet(const std::uint8_t* ip, std::size_t capturedLength,
                               std::uint32_t wireLength, const MonitoredIpv6& monitored) {
    return ClassifyIpv6Packet(ip, capturedLength, wireLength, PreparedIpv6(monitored));
}

Ipv6Verdict ClassifyIpv6Packet(const std::uint8_t* ip, std::size_t capturedLength,
                               std::uint32_t wireLength, const PreparedIpv6& monitored) {
    Ipv6Verdict verdict;
    if (ip == nullptr || capturedLength < kHeaderLength || (ip[0] >> 4) != 6) {
        return verdict;
    }
    const Halves source = HalvesAt(ip + 8);
    const Halves destination = HalvesAt(ip + 24);
    verdict.kind = Ipv6Class::NotOurs;
    const bool fromUs = monitored.IsOurs(source);
    const bool toUs = monitored.IsOurs(destination);
    if (fromUs == toUs) {
        // Neither end is ours; or both are, which never leaves the machine.
        verdict.kind = fromUs ? Ipv6Class::LocalNetwork : Ipv6Class::NotOurs;
        return verdict;
    }
    verdict.upload = fromUs;
    const Halves& peer = fromUs ? destination : source;
    if (NeverInternet(ToHost(peer.high), ToHost(peer.low))) {
        return verdict;  // our own side is never one of these (see PreparedIpv6)
    }
    if (monitored.OnLink(peer)) {
        verdict.kind = Ipv6Class::LocalNetwork;
        return verdict;
    }
    verdict.kind = Ipv6Class::Counted;
    const std::uint16_t payload = Be16(ip + 4);
    verdict.length =
        payload != 0 ? payload + static_cast<std::uint32_t>(kHeaderLength) : wireLength;
    FindPorts(ip, capturedLength, verdict);
    return verdict;
}

}  // namespace tv
