// Which IPv6 packets are the machine's Internet traffic, and what they count.
#include "capture/ipv6_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ipv6_packet.h"

namespace tv {
namespace {

using Packet = test::Ipv6Packet;

Ipv6Address Address(const char* text) {
    return test::Ip6(text);
}

// Options headers (hop-by-hop, routing, destination options): 8 bytes.
std::vector<std::uint8_t> OptionsHeader(std::uint8_t next) {
    return {next, 0, 1, 4, 0, 0, 0, 0};
}
std::vector<std::uint8_t> FragmentHeader(std::uint8_t next, std::uint16_t offsetUnits) {
    // The second word is the offset in 8-byte units shifted above three flag bits, with the lowest
    // bit set for more fragments. For example, 185 gives 185 << 3 | 1 = 1481, written 0x05, 0xC9,
    // which is 1480 bytes in. Units above 8191 lose their high bits in the 16-bit cast. The last
    // four bytes are the identification, 7.
    const auto field = static_cast<std::uint16_t>(offsetUnits << 3 | 1);  // more fragments
    return {next, 0, static_cast<std::uint8_t>(field >> 8), static_cast<std::uint8_t>(field), 0, 0,
            0,    7};
}
std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Both monitored addresses lie in the one /64, so any other address of 2001:db8:1::/64 is an
// on-link peer.
MonitoredIpv6 Ours() {
    MonitoredIpv6 monitored;
    monitored.addresses = {Address("2001:db8:1::10"), Address("2001:db8:1::11")};
    monitored.onLink = {{Address("2001:db8:1::"), 64}};
    return monitored;
}

TEST(Ipv6Rules, InternetTrafficCountsPayloadAndHeaderWithItsDirectionAndPorts) {
    struct Case {
        const char* what;
        Packet packet;
        Ipv6Class kind;
        bool upload;
        bool hasPorts;
        std::uint16_t localPort, remotePort;
    };
    Packet download;
    download.source = "2001:db8:99::5";
    download.destination = "2001:db8:1::11";
    download.firstNext = 6;
    // Source port 0x01bb = 443 and destination port 0xc350 = 50000. Since this is a download, the
    // local port is the destination one.
    download.transport = {0x01, 0xbb, 0xc3, 0x50, 0, 0, 0, 0};  // 443 -> 50000
    Packet hopThenDestination;
    hopThenDestination.firstNext = 0;
    // Next header 0 is hop-by-hop, which names 60 (destination options), which names 17 (UDP). The
    // ports therefore sit 16 bytes past the fixed header.
    hopThenDestination.extensions = Join({OptionsHeader(60), OptionsHeader(17)});
    Packet firstFragment;
    firstFragment.firstNext = 44;
    firstFragment.extensions = FragmentHeader(17, 0);
    Packet laterFragment;
    laterFragment.firstNext = 44;
    // At 185 units (1480 bytes) in, what follows the fragment header is mid-payload and not a UDP
    // header, so no ports are taken.
    laterFragment.extensions = FragmentHeader(17, 185);
    Packet encrypted;
    // Next header 50 is ESP, and everything behind it is encrypted. The chain ends here, yet the
    // packet still counts.
    encrypted.firstNext = 50;
    Packet authenticated;  // AH of 24 bytes: length field 4
    authenticated.firstNext = 51;
    // AH length is in 4-byte words minus two, not 8-byte units: (4 + 2) * 4 = 24 bytes before UDP.
    authenticated.extensions = {17, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1,
                                0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Packet truncated;  // a hop-by-hop header that claims more than was captured
    truncated.firstNext = 0;
    // A length byte of 200 claims (200 + 1) * 8 = 1608 bytes, far more than was captured. The walk
    // must stop there, giving no ports while still counting.
    truncated.extensions = {17, 200};
    truncated.transport = {};

    const std::vector<Case> cases = {
        {"UDP up", Packet{}, Ipv6Class::Counted, true, true, 5000, 53},
        {"TCP down to our second address", download, Ipv6Class::Counted, false, true, 50000, 443},
        {"hop-by-hop and destination options before UDP", hopThenDestination, Ipv6Class::Counted,
         true, true, 5000, 53},
        {"first fragment", firstFragment, Ipv6Class::Counted, true, true, 5000, 53},
        {"later fragment: counted, no ports", laterFragment, Ipv6Class::Counted, true, false, 0, 0},
        {"ESP: counted, no ports", encrypted, Ipv6Class::Counted, true, false, 0, 0},
        {"authentication header before UDP", authenticated, Ipv6Class::Counted, true, true, 5000,
         53},
        {"headers beyond the captured bytes", truncated, Ipv6Class::Counted, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes = c.packet.Bytes();
        // The wire length 9999 plays no part while the header's payload length is nonzero.
        const Ipv6Verdict v = ClassifyIpv6Packet(bytes.data(), bytes.size(), 9999, Ours());
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.upload, c.upload);
        // This is the payload-length field plus the 40-byte fixed header (1200 + 40), whatever
        // extension headers lie between.
        EXPECT_EQ(v.length, 1240u);
        EXPECT_EQ(v.hasPorts, c.hasPorts);
        EXPECT_EQ(v.LocalPort(), c.localPort);
        EXPECT_EQ(v.RemotePort(), c.remotePort);
    }
}

// Two of our own addresses talking stay LocalNetwork. A link-local, multicast or loopback end
// makes the packet NotOurs even when the other end is ours.
TEST(Ipv6Rules, OnLinkLinkLocalMulticastAndOthersTrafficIsNotCounted) {
    struct Case {
        const char* source;
        const char* destination;
        Ipv6Class kind;
    };
    const Case cases[] = {
        {"2001:db8:1::10", "2001:db8:1::77", Ipv6Class::LocalNetwork},  // peer on the link
        {"2001:db8:1::10", "2001:db8:1::11", Ipv6Class::LocalNetwork},  // ours both ends
        {"fe80::1", "2001:db8:1::10", Ipv6Class::NotOurs},              // link-local
        {"2001:db8:1::10", "ff02::1", Ipv6Class::NotOurs},              // multicast
        {"2001:db8:1::10", "::1", Ipv6Class::NotOurs},                  // loopback
        {"2001:db8:7::1", "2001:db8:99::5", Ipv6Class::NotOurs},        // someone else's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        Packet packet;
        packet.source = c.source;
        packet.destination = c.destination;
        const std::vector<std::uint8_t> bytes = packet.Bytes();
        EXPECT_EQ(ClassifyIpv6Packet(bytes.data(), bytes.size(), 0, Ours()).kind, c.kind);
    }
}

TEST(Ipv6Rules, ShortOtherVersionsAndZeroPayloadLengths) {
    const std::vector<std::uint8_t> bytes = Packet{}.Bytes();
    // 39 bytes is one short of the 40-byte fixed header.
    EXPECT_EQ(ClassifyIpv6Packet(bytes.data(), 39, 0, Ours()).kind, Ipv6Class::NotIpv6);
    EXPECT_EQ(ClassifyIpv6Packet(nullptr, 0, 0, Ours()).kind, Ipv6Class::NotIpv6);
    std::vector<std::uint8_t> ipv4 = bytes;
    ipv4[0] = 0x45;
    EXPECT_EQ(ClassifyIpv6Packet(ipv4.data(), ipv4.size(), 0, Ours()).kind, Ipv6Class::NotIpv6);
    // A jumbogram (or an offload super-packet) says 0: its wire length counts.
    Packet jumbo;
    jumbo.payloadLength = 0;
    const std::vector<std::uint8_t> big = jumbo.Bytes();
    // Payload length 0 makes the wire length 70000 the counted length, which is more than the
    // 16-bit field can hold.
    const Ipv6Verdict v = ClassifyIpv6Packet(big.data(), big.size(), 70000, Ours());
    EXPECT_EQ(v.kind, Ipv6Class::Counted);
    EXPECT_EQ(v.length, 70000u);
}

TEST(Ipv6Rules, PrefixesMatchWholeAndPartialBytes) {
    const Ipv6Address a = Address("2001:db8:1:80::1");
    EXPECT_TRUE(InPrefix(a, {Address("2001:db8:1::"), 48}));
    // Bits 48-63 are 0x0080, so bit 56 is set. A /57 compares bytes 0-6 whole and only the top bit
    // of byte 7, which both addresses have.
    EXPECT_TRUE(InPrefix(a, {Address("2001:db8:1:80::"), 57}));
    EXPECT_FALSE(InPrefix(a, {Address("2001:db8:1::"), 57}));  // bit 57 is set in a
    EXPECT_TRUE(InPrefix(a, {Address("::"), 0}));
    EXPECT_TRUE(InPrefix(a, {a, 128}));
    // A /128 compares all 16 bytes, and the last one differs.
    EXPECT_FALSE(InPrefix(a, {Address("2001:db8:1:80::2"), 128}));
}

}  // namespace
}  // namespace tv
