#include "capture/packet_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/flow_queue.h"
#include "capture/traffic_totals.h"
#include "support/ipv4_packet.h"

namespace tv {
namespace {

using test::BuildIpv4;
using test::Ip;
using test::Ipv4Fields;

const MonitoredAddress kMonitored(Ip("192.168.1.5"), Ip("255.255.255.0"));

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

Ipv4Fields With(void (*edit)(Ipv4Fields&)) {
    Ipv4Fields s;
    edit(s);
    return s;
}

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
        EXPECT_EQ(v.record.strSrcIp(),
                  std::wstring(c.fields.src, c.fields.src + strlen(c.fields.src)));
        EXPECT_EQ(v.record.strDstIp(),
                  std::wstring(c.fields.dst, c.fields.dst + strlen(c.fields.dst)));
    }
}

TEST(PacketRules, OtherIpVersionAndMissingAddress) {
    auto bytes = BuildIpv4(Ipv4Fields{});
    EXPECT_EQ(ClassifyPacket(bytes.data(), bytes.size(), 1500, MonitoredAddress()).kind,
              PacketClass::MissingAddress);
    bytes[0] = 0x65;  // version 6
    EXPECT_EQ(ClassifyPacket(bytes.data(), bytes.size(), 1500, kMonitored).kind,
              PacketClass::NotIpv4);
    EXPECT_EQ(ClassifyPacket(nullptr, 0, 0, kMonitored).kind, PacketClass::NotIpv4);
}

class PacketCounterTest : public ::testing::Test {
  protected:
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
    EXPECT_EQ(totals_.totalUpBytes.load(), up);
    EXPECT_EQ(totals_.totalDownBytes.load(), down);
    // The queue holds the same bytes; packets of one flow share a record (the
    // portless ones of this table are one flow).
    const auto records = Drained();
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
    EXPECT_EQ(queued, 100 * static_cast<std::int64_t>(std::size(steps)));
}

}  // namespace
}  // namespace tv
