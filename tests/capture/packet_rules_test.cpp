/*
 * Checks the IPv4 classifier and the PacketCounter built on it, driven mostly by one table of
 * edited default packets. ClassifyPacket turns captured bytes, a wire length and the monitored
 * address and mask into a kind plus a flow record with direction, protocol type, ports and length.
 * PacketCounter adds counted bytes to the up and down totals, keeping IPv6 bytes in their own
 * totals as well. It also queues FlowQueue records that packets of one flow share, and flags
 * repeated IPv4 identifications. Given an IPv6 set, it counts both families.
 */
#include "capture/packet_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/flow_queue.h"
#include "capture/traffic_totals.h"
#include "support/ipv4_packet.h"
#include "support/ipv6_packet.h"

namespace tv {
namespace {

using test::BuildIpv4;
using test::Ip;
using test::Ipv4Fields;

const MonitoredAddress kMonitored(Ip("192.168.1.5"), Ip("255.255.255.0"));

// protocolType is 1 for TCP, 0 for UDP and -1 where no ports were read. The record fields are
// checked only for Counted rows.
struct Case {
    const char* name;
    Ipv4Fields fields;
    std::uint32_t wire;
    PacketClass kind;
    bool upload;
    int protocolType;
    int srcPort, dstPort;
    int length;
};

// Starts from the default fields and applies one edit. A capture-less lambda converts to this
// function pointer, so each row stays one expression.
Ipv4Fields With(void (*edit)(Ipv4Fields&)) {
    Ipv4Fields s;
    edit(s);
    return s;
}

// ihlWords 8 puts the ports 32 bytes in. ihlWords 4 (16 bytes), ihlWords 15 with 40 captured (60
// needed), captured 22 (2 of 4 port bytes) and offset 185 (1480 bytes) all leave no ports. Lengths
// come from the total-length field, except when it is 0, where the wire length 64000 counts.
const Case kCases[] = {
    {"upload tcp", Ipv4Fields{}, 1500, PacketClass::Counted, true, 1, 443, 51000, 1500},
    {"download tcp", With([](Ipv4Fields& s) { s.src = "8.8.8.8", s.dst = "192.168.1.5"; }), 1500,
     PacketClass::Counted, false, 1, 443, 51000, 1500},
    {"udp", With([](Ipv4Fields& s) { s.protocol = 17, s.totalLength = 76; }), 76,
     PacketClass::Counted, true, 0, 443, 51000, 76},
    {"local subnet", With([](Ipv4Fields& s) { s.dst = "192.168.1.20"; }), 1500,
     PacketClass::LocalNetwork, false, -1, 0, 0, 0},
    {"neither end ours", With([](Ipv4Fields& s) { s.src = "10.0.0.1"; }), 1500,
     PacketClass::NotOurs, false, -1, 0, 0, 0},
    {"icmp: counted, no ports", With([](Ipv4Fields& s) { s.protocol = 1, s.totalLength = 84; }), 84,
     PacketClass::Counted, true, -1, 0, 0, 84},
    {"ip options: ports behind them",
     With([](Ipv4Fields& s) { s.ihlWords = 8, s.srcPort = 1234, s.dstPort = 80; }), 1500,
     PacketClass::Counted, true, 1, 1234, 80, 1500},
    {"header length below 20", With([](Ipv4Fields& s) { s.ihlWords = 4; }), 1500,
     PacketClass::Counted, true, -1, 0, 0, 1500},
    {"non-first fragment", With([](Ipv4Fields& s) { s.protocol = 17, s.fragmentOffset = 185; }),
     1500, PacketClass::Counted, true, -1, 0, 0, 1500},
    {"ports cut off", With([](Ipv4Fields& s) { s.captured = 22; }), 1500, PacketClass::Counted,
     true, -1, 0, 0, 1500},
    {"options cut off", With([](Ipv4Fields& s) { s.ihlWords = 15, s.captured = 40; }), 1500,
     PacketClass::Counted, true, -1, 0, 0, 1500},
    {"total length 0 counts the wire length", With([](Ipv4Fields& s) { s.totalLength = 0; }), 64000,
     PacketClass::Counted, true, 1, 443, 51000, 64000},
    {"shorter than an IPv4 header", With([](Ipv4Fields& s) { s.captured = 19; }), 1500,
     PacketClass::NotIpv4, false, -1, 0, 0, 0},
};

TEST(PacketRules, ClassifiesEachCase) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto bytes = BuildIpv4(c.fields);
        const PacketVerdict v = ClassifyPacket(bytes.data(), bytes.size(), c.wire, kMonitored);
        ASSERT_EQ(v.kind, c.kind);
        if (c.kind != PacketClass::Counted) {
            continue;
        }
        EXPECT_EQ(v.record.bUpload, c.upload);
        EXPECT_EQ(v.record.iProtocolType(), c.protocolType);
        EXPECT_EQ(v.record.iSrcPort(), c.srcPort);
        EXPECT_EQ(v.record.iDstPort(), c.dstPort);
        EXPECT_EQ(v.record.iLength(), c.length);
        // The ASCII address is widened byte by byte to compare with the record's wide string.
        EXPECT_EQ(v.record.strSrcIp(),
                  std::wstring(c.fields.src, c.fields.src + strlen(c.fields.src)));
        EXPECT_EQ(v.record.strDstIp(),
                  std::wstring(c.fields.dst, c.fields.dst + strlen(c.fields.dst)));
    }
}

// An unset monitored address is reported for a valid IPv4 packet. A version-6 nibble or a null,
// empty buffer gives NotIpv4.
TEST(PacketRules, OtherIpVersionAndMissingAddress) {
    auto bytes = BuildIpv4(Ipv4Fields{});
    EXPECT_EQ(ClassifyPacket(bytes.data(), bytes.size(), 1500, MonitoredAddress()).kind,
              PacketClass::MissingAddress);
    // 0x65 is version 6 with IHL 5.
    bytes[0] = 0x65;  // version 6
    EXPECT_EQ(ClassifyPacket(bytes.data(), bytes.size(), 1500, kMonitored).kind,
              PacketClass::NotIpv4);
    EXPECT_EQ(ClassifyPacket(nullptr, 0, 0, kMonitored).kind, PacketClass::NotIpv4);
}

class PacketCounterTest : public ::testing::Test {
  protected:
    // Collects every queued record in the order the queue hands them out.
    std::vector<FlowInfo> Drained() {
        std::vector<FlowInfo> out;
        queue_.Drain(
            1, [&](const FlowInfo& r) { out.push_back(r); }, [] {});
        return out;
    }

    TrafficTotals totals_;
    FlowQueue queue_;
};

TEST_F(PacketCounterTest, CountsTotalsAndQueuesOnlyCountedPackets) {
    PacketCounter counter(kMonitored, totals_);
    for (const Case& c : kCases) {
        const auto bytes = BuildIpv4(c.fields);
        counter.Count(bytes.data(), bytes.size(), c.wire, queue_);
    }
    std::uint64_t up = 0, down = 0;
    std::size_t counted = 0;
    for (const Case& c : kCases) {
        if (c.kind == PacketClass::Counted) {
            (c.upload ? up : down) += static_cast<std::uint64_t>(c.length);
            ++counted;
        }
    }
    // Counted uploads total 6 × 1500 + 76 + 84 + 64000 = 73160 bytes, and the one download is
    // 1500.
    EXPECT_EQ(totals_.totalUpBytes.load(), up);
    EXPECT_EQ(totals_.totalDownBytes.load(), down);
    // The queue holds the same bytes; packets of one flow share a record (the
    // portless ones of this table are one flow).
    const auto records = Drained();
    // Fewer records than counted packets, because packets of one flow, such as the portless rows,
    // share a record.
    EXPECT_LT(records.size(), counted);
    std::uint64_t queuedUp = 0, queuedDown = 0;
    for (const FlowInfo& r : records) {
        (r.bUpload ? queuedUp : queuedDown) += static_cast<std::uint64_t>(r.llLength);
    }
    EXPECT_EQ(queuedUp, up);
    EXPECT_EQ(queuedDown, down);
    // In capture order: the first two are the upload and the download.
    EXPECT_TRUE(records[0].bUpload);
    EXPECT_FALSE(records[1].bUpload);
}

TEST_F(PacketCounterTest, DuplicateIdentificationIsFlaggedButStillCounted) {
    PacketCounter counter(kMonitored, totals_);
    struct Step {
        std::uint8_t protocol;
        std::uint16_t id;
        bool duplicate;
    };
    // The flag follows the identification across protocols: ICMP repeating UDP's id 9 is flagged,
    // while id 0 never is.
    const Step steps[] = {
        {6, 7, false},  {6, 7, true},   // tcp repeat
        {17, 9, false}, {17, 9, true},  // udp repeat
        {1, 9, true},                   // another protocol repeating the udp id
        {6, 0, false},  {6, 0, false},  // identification 0 never repeats
    };
    for (const Step& s : steps) {
        Ipv4Fields fields;
        fields.protocol = s.protocol;
        fields.identification = s.id;
        fields.totalLength = 100;
        const auto bytes = BuildIpv4(fields);
        EXPECT_EQ(counter.Count(bytes.data(), bytes.size(), 100, queue_), PacketClass::Counted);
        EXPECT_EQ(counter.LastWasDuplicate(), s.duplicate) << "id " << s.id;
    }
    EXPECT_EQ(totals_.totalUpBytes.load(), 100u * std::size(steps));
    std::int64_t queued = 0;
    for (const FlowInfo& r : Drained()) {
        queued += r.llLength;
    }
    // Flagged packets stay in both the totals and the queue: 7 × 100 = 700 bytes each.
    EXPECT_EQ(queued, 100 * static_cast<std::int64_t>(std::size(steps)));
}

// The default payload of 1200 plus the 40-byte header gives a counted length of 1240.
std::vector<std::uint8_t> V6(const char* source, const char* destination,
                             std::uint16_t sourcePort = 5000, std::uint16_t destinationPort = 53,
                             std::uint16_t payloadLength = 1200) {
    test::Ipv6Packet p;
    p.source = source;
    p.destination = destination;
    p.transport = test::UdpPorts(sourcePort, destinationPort);
    p.payloadLength = payloadLength;
    return p.Bytes();
}

// One counter for both families: each family's bytes in its own total and
// in the sum, records with the local port whatever the family.
TEST_F(PacketCounterTest, CountsBothFamiliesApartAndTogether) {
    MonitoredIpv6 ipv6;
    ipv6.addresses = {test::Ip6("2001:db8:1::10")};
    ipv6.onLink = {{test::Ip6("2001:db8:1::"), 64}};
    // The three-argument form monitors IPv6 beside IPv4.
    PacketCounter counter(kMonitored, ipv6, totals_);
    const struct {
        std::vector<std::uint8_t> bytes;
        PacketClass kind;
    } packets[] = {
        {BuildIpv4({.src = "192.168.1.5", .dst = "8.8.8.8", .totalLength = 1000}),
         PacketClass::Counted},
        {BuildIpv4({.src = "8.8.8.8", .dst = "192.168.1.5", .totalLength = 300}),
         PacketClass::Counted},
        // Up 1240 (1200 + 40) from local port 5000.
        {test::Ipv6Packet{}.Bytes(), PacketClass::Counted},
        // Down 540 to local port 443.
        {V6("2001:db8:99::5", "2001:db8:1::10", 53, 443, 500), PacketClass::Counted},
        // A peer on the link, a link-local peer, and someone else's packet.
        {V6("2001:db8:1::10", "2001:db8:1::77"), PacketClass::LocalNetwork},
        {V6("fe80::1", "2001:db8:1::10"), PacketClass::NotOurs},
        {V6("2001:db8:5::1", "2001:db8:99::5"), PacketClass::NotOurs},
    };
    for (const auto& p : packets) {
        // With wire length 0, every length comes from the header fields.
        EXPECT_EQ(counter.Count(p.bytes.data(), p.bytes.size(), 0, queue_), p.kind);
    }
    // Up is 1000 + 1240 = 2240 and down is 300 + 540 = 840 (500 + 40). The IPv6 totals hold only
    // their own share.
    EXPECT_EQ(totals_.totalUpBytes.load(), 1000u + 1240u);
    EXPECT_EQ(totals_.totalDownBytes.load(), 300u + 540u);
    EXPECT_EQ(totals_.ipv6UpBytes.load(), 1240u);
    EXPECT_EQ(totals_.ipv6DownBytes.load(), 540u);
    const auto records = Drained();
    // Only the four counted packets are queued, each as its own flow. The IPv6 UDP record keeps
    // protocol type 0, as in IPv4.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(records[2].bIpv6);
    EXPECT_EQ(records[2].LocalPort(), 5000);
    EXPECT_EQ(records[2].iProtocolType(), 0);
    EXPECT_FALSE(records[3].bUpload);
    // For a download the local port is the destination, 443.
    EXPECT_EQ(records[3].LocalPort(), 443);
    EXPECT_EQ(records[3].iLength(), 540);
}

// An interface with IPv6 addresses only: IPv4 packets are someone else's,
// not the end of the capture.
TEST_F(PacketCounterTest, WithoutAnIpv4AddressIpv4PacketsAreIgnoredWhileIpv6Counts) {
    MonitoredIpv6 ipv6;
    ipv6.addresses = {test::Ip6("2001:db8:1::10")};
    // Without an IPv4 address, IPv4 packets are NotOurs while IPv6 still counts. MissingAddress
    // comes only when neither family is monitored.
    PacketCounter counter(MonitoredAddress{}, ipv6, totals_);
    const auto v4 = BuildIpv4({});
    EXPECT_EQ(counter.Count(v4.data(), v4.size(), 0, queue_), PacketClass::NotOurs);
    const auto v6 = test::Ipv6Packet{}.Bytes();
    EXPECT_EQ(counter.Count(v6.data(), v6.size(), 0, queue_), PacketClass::Counted);
    PacketCounter neither(MonitoredAddress{}, MonitoredIpv6{}, totals_);
    EXPECT_EQ(neither.Count(v4.data(), v4.size(), 0, queue_), PacketClass::MissingAddress);
}

}  // namespace
}  // namespace tv
