/*
 * Finds where the IPv4 or IPv6 header begins in a captured frame by reading the link-layer header
 * that its LinkType names, skipping any VLAN tags, then checking the IP version nibble against the
 * type the link layer announced. StripLinkLayer writes out only on success, setting the IP start
 * and both lengths less the link header; a short, unknown or non-IP frame returns false and leaves
 * out as it was.
 */
#include "capture/link_layer.h"

#include "capture/wire_bytes.h"

namespace tv {
namespace {

constexpr std::uint16_t kIpv4 = 0x0800;
constexpr std::uint16_t kIpv6 = 0x86DD;
constexpr std::uint32_t kFamilyInet = 2;

// The null header's IPv6 family is the writing system's AF_INET6: 10 on
// Linux, 24 on NetBSD and OpenBSD, 28 on FreeBSD, 30 on macOS.
bool IsFamilyInet6(std::uint32_t family) {
    return family == 10 || family == 24 || family == 28 || family == 30;
}

bool IsVlanTag(std::uint16_t etherType) {
    return etherType == 0x8100 || etherType == 0x88A8 || etherType == 0x9100;
}

// Skips VLAN tags that start at `offset` (the ether type was at offset - 2).
bool SkipTags(const std::uint8_t* frame, std::size_t captured, std::size_t& offset,
              std::uint16_t& etherType) {
    while (IsVlanTag(etherType)) {
        // Each tag is 4 bytes, with the next ether type in its last two, so stacked tags loop: an
        // Ethernet frame typed 0x8100 moves from offset 14 to 18, taking the ether type at 16. A
        // tag cut short fails the frame.
        if (offset + 4 > captured) {
            return false;
        }
        etherType = Be16(frame + offset + 2);
        offset += 4;
    }
    return true;
}

}  // namespace

bool StripLinkLayer(LinkType type, const std::uint8_t* frame, std::size_t captured,
                    std::uint32_t wire, IpPacketView& out) {
    if (frame == nullptr) {
        return false;
    }
    std::size_t offset = 0;
    std::uint16_t etherType = kIpv4;
    switch (type) {
        case LinkType::Ethernet:
            if (captured < 14) {
                return false;
            }
            // The ether type follows the two 6-byte hardware addresses.
            etherType = Be16(frame + 12);
            offset = 14;
            break;
        case LinkType::LinuxCooked:
            if (captured < 16) {
                return false;
            }
            // Version 1 keeps its protocol in the last two of its 16 bytes; version 2, below, puts
            // it first.
            etherType = Be16(frame + 14);
            offset = 16;
            break;
        case LinkType::LinuxCooked2:
            if (captured < 20) {
                return false;
            }
            etherType = Be16(frame);
            offset = 20;
            break;
        case LinkType::RawIp:
            break;
        case LinkType::Null:
        case LinkType::Loop: {
            if (captured < 4) {
                return false;
            }
            // Both byte orders are read. A little-endian writer's family 2 arrives as bytes 02 00
            // 00 00, which gives little == 2 and big == 0x02000000; Loop accepts only the
            // big-endian reading.
            const std::uint32_t big = (std::uint32_t{frame[0]} << 24) |
                                      (std::uint32_t{frame[1]} << 16) |
                                      (std::uint32_t{frame[2]} << 8) | frame[3];
            const std::uint32_t little = (std::uint32_t{frame[3]} << 24) |
                                         (std::uint32_t{frame[2]} << 16) |
                                         (std::uint32_t{frame[1]} << 8) | frame[0];
            // The null header's order is the writer's; a capture read here was
            // written here, but accepting both costs nothing.
            const bool inet = type == LinkType::Loop
                                  ? big == kFamilyInet
                                  : (big == kFamilyInet || little == kFamilyInet);
            const bool inet6 = type == LinkType::Loop
                                   ? IsFamilyInet6(big)
                                   : (IsFamilyInet6(big) || IsFamilyInet6(little));
            if (!inet && !inet6) {
                return false;
            }
            etherType = inet ? kIpv4 : kIpv6;
            offset = 4;
            break;
        }
        case LinkType::Unsupported:
            return false;
    }
    // The test on offset rejects a frame that ends right at the link header, so frame[offset]
    // below is always within the captured bytes.
    if (!SkipTags(frame, captured, offset, etherType) || offset >= captured) {
        return false;
    }
    // Raw IP says nothing of the version but the header itself.
    const int version = frame[offset] >> 4;
    // The ether type and the version must agree: a frame typed IPv4 whose nibble reads 6 is
    // dropped.
    const bool ipv4 = etherType == kIpv4 && version == 4;
    const bool ipv6 = (etherType == kIpv6 || type == LinkType::RawIp) && version == 6;
    if (!ipv4 && !ipv6) {
        return false;
    }
    out.ip = frame + offset;
    out.captured = captured - offset;
    // A wire length shorter than the header clamps to 0 instead of wrapping around.
    out.wire = wire > offset ? wire - static_cast<std::uint32_t>(offset) : 0;
    return true;
}

}  // namespace tv
