// One rule of what counts: the kernel programs, run by the kernel on packets
// the test hands them (BPF_PROG_TEST_RUN), count exactly the packets the
// capture's rules count, in the same direction and family, and an offloaded
// packet as the segments it stands for. Needs root (to load programs).
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/ipv6_rules.h"
#include "capture/packet_rules.h"
#include "platform/linux/owner_maps.h"
#include "support/ipv4_packet.h"
#include "support/ipv6_packet.h"
#include "traffic_owners.skel.h"

namespace tv {
namespace {

using test::BuildIpv4;
using test::Ip6;
using test::Ipv4Fields;
using test::Ipv6Packet;

constexpr const char* kOurs = "198.51.100.2";
constexpr const char* kOurs6 = "2001:db8:1::2";

struct SkeletonDeleter {
    void operator()(tv_owners* skeleton) const { tv_owners__destroy(skeleton); }
};

class OwnerRuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "skipped: not root: only root loads kernel programs here";
        }
        skeleton_.reset(tv_owners__open());
        ASSERT_TRUE(skeleton_);
        if (const int error = tv_owners__load(skeleton_.get()); error != 0) {
            GTEST_SKIP() << "skipped: the kernel programs do not load here: "
                         << std::strerror(-error);
        }
        // The monitored address and subnet, two global IPv6 addresses and an
        // on-link prefix; ifindex 1 is where test runs place their packets.
        tv_rule rule{};
        rule.ifindex = 1;
        rule.ipv4_address = test::Ip(kOurs);
        rule.ipv4_mask = test::Ip("255.255.255.0");
        rule.ipv6_count = 2;
        std::memcpy(&rule.ipv6[0], Ip6(kOurs6).data(), 16);
        std::memcpy(&rule.ipv6[1], Ip6("2001:db8:7::9").data(), 16);
        rule.prefix_count = 1;
        const Ipv6Address prefix = Ip6("2001:db8:1::");
        std::memcpy(&rule.onlink[0].bits, prefix.data(), 16);
        std::memset(&rule.onlink[0].mask, 0, 16);
        std::memset(&rule.onlink[0].mask, 0xff, 8);
        const __u32 key = 0;
        ASSERT_EQ(bpf_map__update_elem(skeleton_->maps.tv_rule, &key, sizeof key, &rule,
                                       sizeof rule, BPF_ANY),
                  0);
        monitored_ = MonitoredAddress(rule.ipv4_address, rule.ipv4_mask);
        monitored6_.addresses = {Ip6(kOurs6), Ip6("2001:db8:7::9")};
        monitored6_.onLink = {PrefixOf(prefix, 64)};
    }

    // The sum over the CPUs of the four counters from slot on.
    std::vector<std::uint64_t> Stat(std::uint32_t slot) {
        const int cpus = libbpf_num_possible_cpus();
        std::vector<std::uint64_t> sums(4, 0), values(static_cast<std::size_t>(cpus));
        for (std::uint32_t i = 0; i < 4; ++i) {
            const __u32 key = slot + i;
            EXPECT_EQ(bpf_map__lookup_elem(skeleton_->maps.tv_stats, &key, sizeof key,
                                           values.data(), values.size() * sizeof(std::uint64_t), 0),
                      0);
            for (std::uint64_t v : values) {
                sums[i] += v;
            }
        }
        return sums;
    }

    // What a program counted of one packet (IP header first), given to it
    // behind an Ethernet header, as gso_segs segments of gsoSize.
    std::vector<std::uint64_t> Run(bpf_program* program, std::uint32_t slot,
                                   const std::vector<std::uint8_t>& ip, std::uint32_t gsoSegs = 0,
                                   std::uint32_t gsoSize = 0) {
        std::vector<std::uint8_t> frame(14, 0);
        frame[12] = (ip[0] >> 4) == 6 ? 0x86 : 0x08;
        frame[13] = (ip[0] >> 4) == 6 ? 0xdd : 0x00;
        frame.insert(frame.end(), ip.begin(), ip.end());
        __sk_buff context{};
        context.gso_segs = gsoSegs;
        context.gso_size = gsoSize;
        LIBBPF_OPTS(bpf_test_run_opts, run, .data_in = frame.data(),
                    .data_size_in = static_cast<__u32>(frame.size()), .ctx_in = &context,
                    .ctx_size_in = sizeof context);
        const std::vector<std::uint64_t> before = Stat(slot);
        EXPECT_EQ(bpf_prog_test_run_opts(bpf_program__fd(program), &run), 0);
        const std::vector<std::uint64_t> after = Stat(slot);
        std::vector<std::uint64_t> counted(4);
        for (std::size_t i = 0; i < 4; ++i) {
            counted[i] = after[i] - before[i];
        }
        return counted;
    }

    std::unique_ptr<tv_owners, SkeletonDeleter> skeleton_;
    MonitoredAddress monitored_;
    MonitoredIpv6 monitored6_;
};

// A packet whose total length is its size.
std::vector<std::uint8_t> V4(const char* src, const char* dst, std::uint16_t size,
                             std::uint8_t protocol = 17) {
    Ipv4Fields f;
    f.src = src;
    f.dst = dst;
    f.protocol = protocol;
    f.totalLength = size;
    std::vector<std::uint8_t> p = BuildIpv4(f);
    p.resize(size, 0);
    return p;
}

std::vector<std::uint8_t> V6(const char* src, const char* dst, std::uint16_t payload) {
    Ipv6Packet p;
    p.source = src;
    p.destination = dst;
    p.payloadLength = payload;
    std::vector<std::uint8_t> bytes = p.Bytes();
    bytes.resize(40u + payload, 0);
    return bytes;
}

TEST_F(OwnerRuleTest, TheProgramsCountWhatTheCaptureCounts) {
    const std::vector<std::vector<std::uint8_t>> packets = {
        V4(kOurs, "203.0.113.5", 1200),             // sent to the Internet
        V4("203.0.113.5", kOurs, 60, 6),            // received from it
        V4(kOurs, "198.51.100.7", 900),             // the subnet
        V4("198.51.100.7", kOurs, 900),             //   both ways
        V4("203.0.113.5", "198.51.100.9", 80),      // not ours
        V4("192.0.2.1", "203.0.113.5", 80),         //   nor this
        V6(kOurs6, "2001:db8:2::5", 1000),          // sent to the Internet
        V6("2001:db8:2::5", "2001:db8:7::9", 300),  // received by the second address
        V6(kOurs6, "2001:db8:1::7", 500),           // on the link
        V6(kOurs6, "fe80::1", 100),                 // link-local peer
        V6(kOurs6, "ff02::1", 100),                 // multicast
        V6("2001:db8:2::5", "2001:db8:2::6", 100),  // not ours
        V6(kOurs6, "2001:db8:7::9", 100),           // ours at both ends
        V6("::1", kOurs6, 100),                     // loopback peer
    };
    const PreparedIpv6 prepared(monitored6_);
    for (bpf_program* program : {skeleton_->progs.tv_ingress, skeleton_->progs.tv_egress}) {
        for (const std::vector<std::uint8_t>& packet : packets) {
            const auto length = static_cast<std::uint32_t>(packet.size());
            std::vector<std::uint64_t> expected(4, 0);
            if ((packet[0] >> 4) == 4) {
                const PacketVerdict v = ClassifyPacket(packet.data(), length, length, monitored_);
                if (v.kind == PacketClass::Counted) {
                    expected[v.record.bUpload ? 1 : 0] =
                        static_cast<std::uint64_t>(v.record.llLength);
                }
            } else {
                const Ipv6Verdict v = ClassifyIpv6Packet(packet.data(), length, length, prepared);
                if (v.kind == Ipv6Class::Counted) {
                    expected[v.upload ? 3 : 2] = v.length;
                }
            }
            EXPECT_EQ(Run(program, TV_STAT_MATCHED, packet), expected)
                << bpf_program__name(program) << ", packet " << (&packet - packets.data());
        }
    }
}

// An offloaded packet stands for gso_segs packets on the wire, each with the
// IP and transport headers: the owners' counts and the tap's extra count
// them, so that the bytes are those of the wire.
TEST_F(OwnerRuleTest, AnOffloadedPacketCountsTheHeadersOfEachSegment) {
    // TCP with a 32-byte header (timestamps): 3 segments of 1000 bytes (a
    // test run takes packets of less than a page).
    std::vector<std::uint8_t> tcp = V4(kOurs, "203.0.113.5", 20 + 32 + 3 * 1000, 6);
    tcp[20 + 12] = 8 << 4;
    const std::uint64_t tcpWire = 3 * (20 + 32 + 1000);
    // UDP over IPv6 in 4 segments of 1000 bytes (the last one shorter).
    std::vector<std::uint8_t> udp = V6("2001:db8:2::5", kOurs6, 8 + 3500);
    const std::uint64_t udpWire = 3 * (40 + 8 + 1000) + (40 + 8 + 500);

    EXPECT_EQ(Run(skeleton_->progs.tv_egress, TV_STAT_MATCHED, tcp, 3, 1000),
              (std::vector<std::uint64_t>{0, tcpWire, 0, 0}));
    EXPECT_EQ(Run(skeleton_->progs.tv_ingress, TV_STAT_MATCHED, udp, 4, 1000),
              (std::vector<std::uint64_t>{0, 0, udpWire, 0}));
    // The capture sees the packet whole: the tap adds what it does not see.
    EXPECT_EQ(Run(skeleton_->progs.tv_tap, TV_STAT_TAP_EXTRA, tcp, 3, 1000),
              (std::vector<std::uint64_t>{0, tcpWire - tcp.size(), 0, 0}));
    EXPECT_EQ(Run(skeleton_->progs.tv_tap, TV_STAT_TAP_EXTRA, udp, 4, 1000),
              (std::vector<std::uint64_t>{0, 0, udpWire - udp.size(), 0}));
    // A packet that is no offloaded one adds nothing there.
    EXPECT_EQ(Run(skeleton_->progs.tv_tap, TV_STAT_TAP_EXTRA, tcp),
              (std::vector<std::uint64_t>(4, 0)));
}

}  // namespace
}  // namespace tv
