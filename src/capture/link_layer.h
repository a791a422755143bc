// Finding the IP header (version 4 or 6) behind a captured frame's link-layer
// header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/packet_capture.h"

namespace tv {

// The link-layer framings a capture can deliver.
enum class LinkType {
    Ethernet,      // 14-byte Ethernet header, optionally 802.1Q/802.1ad tags
    LinuxCooked,   // Linux "cooked" header, version 1 (16 bytes)
    LinuxCooked2,  // Linux "cooked" header, version 2 (20 bytes)
    RawIp,         // no link-layer header: the IP header comes first
    Null,          // 4-byte address family in the capturing host's byte order
    Loop,          // 4-byte address family in network byte order
    Unsupported,
};

// Locates the IPv4 or IPv6 packet inside a frame. False for frames that carry
// neither or are cut short before it.
bool StripLinkLayer(LinkType type, const std::uint8_t* frame, std::size_t captured,
                    std::uint32_t wire, IpPacketView& out);

}  // namespace tv
