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

// An address as two 64-bit halves in network order, read where it lies: the
// packet's addresses are compared in place, two words at a time.
struct Halves {
    std::uint64_t high;
    std::uint64_t low;
};

std::uint64_t Be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap64(v);
    }
    return v;
}

Halves HalvesAt(const std::uint8_t* p) {
    return {Be64(p), Be64(p + 8)};
}

// fe80::/10, ff00::/8, :: and ::1 are never Internet traffic.
bool NeverCounted(const Halves& a) {
    const auto first = static_cast<std::uint8_t>(a.high >> 56);
    if (first != 0) {  // the common case, global unicast, is decided here
        return first == 0xff || (a.high >> 54) == (0xfe80u >> 6);
    }
    return a.high == 0 && a.low <= 1;
}

bool IsOurs(const Halves& a, const MonitoredIpv6& monitored) {
    for (const Ipv6Address& ours : monitored.addresses) {
        const Halves o = HalvesAt(ours.data());
        if (o.high == a.high && o.low == a.low) {
            return true;
        }
    }
    return false;
}

// InPrefix on halves: the bits the prefix holds compared under a mask.
bool InPrefixHalves(const Halves& a, const Ipv6Prefix& prefix) {
    const int bits = std::min<int>(prefix.length, 128);
    const std::uint64_t highMask = bits == 0 ? 0 : bits >= 64 ? ~0ull : ~0ull << (64 - bits);
    const std::uint64_t lowMask = bits <= 64 ? 0 : bits == 128 ? ~0ull : ~0ull << (128 - bits);
    const Halves p = HalvesAt(prefix.address.data());
    return (((a.high ^ p.high) & highMask) | ((a.low ^ p.low) & lowMask)) == 0;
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
                const std::uint16_t source = Be16(ip + offset);
                const std::uint16_t destination = Be16(ip + offset + 2);
                verdict.hasPorts = true;
                verdict.protocol = next;
                verdict.localPort = verdict.upload ? source : destination;
                verdict.remotePort = verdict.upload ? destination : source;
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

Ipv6Verdict ClassifyIpv6Packet(const std::uint8_t* ip, std::size_t capturedLength,
                               std::uint32_t wireLength, const MonitoredIpv6& monitored) {
    Ipv6Verdict verdict;
    if (ip == nullptr || capturedLength < kHeaderLength || (ip[0] >> 4) != 6) {
        return verdict;
    }
    const Halves source = HalvesAt(ip + 8);
    const Halves destination = HalvesAt(ip + 24);
    verdict.kind = Ipv6Class::NotOurs;
    if (NeverCounted(source) || NeverCounted(destination)) {
        return verdict;
    }
    const bool fromUs = IsOurs(source, monitored);
    const bool toUs = IsOurs(destination, monitored);
    if (fromUs == toUs) {
        // Neither end is ours; or both are, which never leaves the machine.
        verdict.kind = fromUs ? Ipv6Class::LocalNetwork : Ipv6Class::NotOurs;
        return verdict;
    }
    verdict.upload = fromUs;
    const Halves& peer = fromUs ? destination : source;
    if (std::any_of(monitored.onLink.begin(), monitored.onLink.end(),
                    [&peer](const Ipv6Prefix& prefix) { return InPrefixHalves(peer, prefix); })) {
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
