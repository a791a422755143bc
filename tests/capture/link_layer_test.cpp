/*
 * Checks that StripLinkLayer finds the IP header behind each framing and returns a view whose
 * pointer, captured length and wire length all start at that header. The IPv4 and IPv6 tables each
 * build a link header in front of a default packet. They expect rejection when an EtherType or
 * address family names the other IP version, when the family is unknown, when the link type is
 * unsupported, and when the frame is cut off before the IP header.
 */
#include "capture/link_layer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/ipv4_packet.h"
#include "support/ipv6_packet.h"

namespace tv {
namespace {

std::vector<std::uint8_t> Framed(std::vector<std::uint8_t> header) {
    const auto ip = test::BuildIpv4(test::Ipv4Fields{});
    header.insert(header.end(), ip.begin(), ip.end());
    return header;
}

// Twelve bytes standing for the destination and source MACs, so the EtherType follows at offset
// 12.
const std::vector<std::uint8_t> kMacs(12, 0xAA);

std::vector<std::uint8_t> Ethernet(std::vector<std::uint8_t> afterMacs) {
    std::vector<std::uint8_t> h = kMacs;
    h.insert(h.end(), afterMacs.begin(), afterMacs.end());
    return h;
}

TEST(LinkLayer, FindsTheIpv4HeaderBehindEachFraming) {
    struct Case {
        const char* name;
        LinkType type;
        std::vector<std::uint8_t> header;
        bool found;
    };
    // Linux cooked v1 is a 16-byte header with the protocol in its last two bytes, 0x0800 for
    // IPv4.
    std::vector<std::uint8_t> sll(14, 0);
    sll.insert(sll.end(), {0x08, 0x00});
    // Cooked v2 puts the protocol first, in a 20-byte header.
    std::vector<std::uint8_t> sll2 = {0x08, 0x00};
    sll2.resize(20, 0);
    // 0x8100 and 0x88A8 are 4-byte VLAN tags, each followed by the next EtherType. Null carries
    // the family in host order (2, little-endian), Loop in network order. Family 24 is an IPv6
    // one, so it fails over an IPv4 header.
    const Case cases[] = {
        {"ethernet", LinkType::Ethernet, Ethernet({0x08, 0x00}), true},
        {"ethernet, one vlan tag", LinkType::Ethernet,
         Ethernet({0x81, 0x00, 0x00, 0x05, 0x08, 0x00}), true},
        {"ethernet, two tags", LinkType::Ethernet,
         Ethernet({0x88, 0xA8, 0x00, 0x05, 0x81, 0x00, 0x00, 0x07, 0x08, 0x00}), true},
        {"ethernet, ipv6 type over an ipv4 header", LinkType::Ethernet, Ethernet({0x86, 0xDD}),
         false},
        {"linux cooked", LinkType::LinuxCooked, sll, true},
        {"linux cooked v2", LinkType::LinuxCooked2, sll2, true},
        {"raw ip", LinkType::RawIp, {}, true},
        {"null, little-endian family", LinkType::Null, {2, 0, 0, 0}, true},
        {"loop, network order family", LinkType::Loop, {0, 0, 0, 2}, true},
        {"loop, an ipv6 family over an ipv4 header", LinkType::Loop, {0, 0, 0, 24}, false},
        {"unsupported", LinkType::Unsupported, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = Framed(c.header);
        IpPacketView view;
        // The wire length includes the link header, for example 14 + 1500 for plain Ethernet. The
        // view must report 1500 once the header is taken off.
        const auto wire = static_cast<std::uint32_t>(c.header.size() + 1500);
        ASSERT_EQ(StripLinkLayer(c.type, frame.data(), frame.size(), wire, view), c.found);
        if (c.found) {
            EXPECT_EQ(view.ip, frame.data() + c.header.size());
            EXPECT_EQ(view.captured, frame.size() - c.header.size());
            EXPECT_EQ(view.wire, 1500u);
        }
    }
}

TEST(LinkLayer, FindsTheIpv6HeaderBehindEachFraming) {
    const auto ip = test::Ipv6Packet{}.Bytes();
    std::vector<std::uint8_t> sll(14, 0);
    sll.insert(sll.end(), {0x86, 0xDD});
    const struct {
        const char* name;
        LinkType type;
        std::vector<std::uint8_t> header;
        bool found;
    } cases[] = {
        {"ethernet", LinkType::Ethernet, Ethernet({0x86, 0xDD}), true},
        {"ethernet, one vlan tag", LinkType::Ethernet,
         Ethernet({0x81, 0x00, 0x00, 0x05, 0x86, 0xDD}), true},
        {"ethernet, ipv4 type over an ipv6 header", LinkType::Ethernet, Ethernet({0x08, 0x00}),
         false},
        {"linux cooked", LinkType::LinuxCooked, sll, true},
        {"raw ip", LinkType::RawIp, {}, true},
        // AF_INET6 as Linux, NetBSD, FreeBSD and macOS write it.
        {"null, linux", LinkType::Null, {10, 0, 0, 0}, true},
        {"null, netbsd", LinkType::Null, {24, 0, 0, 0}, true},
        {"null, freebsd", LinkType::Null, {28, 0, 0, 0}, true},
        {"loop, macos", LinkType::Loop, {0, 0, 0, 30}, true},
        {"loop, ipv4 family over an ipv6 header", LinkType::Loop, {0, 0, 0, 2}, false},
        {"null, unknown family", LinkType::Null, {99, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> frame = c.header;
        frame.insert(frame.end(), ip.begin(), ip.end());
        IpPacketView view;
        const auto wire = static_cast<std::uint32_t>(c.header.size() + 1240);
        ASSERT_EQ(StripLinkLayer(c.type, frame.data(), frame.size(), wire, view), c.found);
        if (c.found) {
            EXPECT_EQ(view.ip, frame.data() + c.header.size());
            EXPECT_EQ(view.wire, 1240u);
        }
    }
}

TEST(LinkLayer, FramesCutShortAreRejected) {
    const auto frame = Framed(Ethernet({0x81, 0x00, 0x00, 0x05, 0x08, 0x00}));
    IpPacketView view;
    // The tagged header ends at byte 18. Cuts inside the MACs, the tag or the inner EtherType
    // fail, and so does 18, where no IP byte follows.
    for (std::size_t cut : {0u, 10u, 14u, 17u, 18u}) {
        EXPECT_FALSE(StripLinkLayer(LinkType::Ethernet, frame.data(), cut, 2000, view)) << cut;
    }
}

}  // namespace
}  // namespace tv
