// The counting programs, run by the kernel on packets the test hands them
// (BPF_PROG_TEST_RUN): they count what the capture's rules count, read the
// ports behind IPv6 extension headers, always let the packet go on (the
// socket filter takes nothing), and when the record of flows is full they
// count what it turned away while the totals stay exact. Needs root (to load
// programs).
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/ipv6_rules.h"
#include "capture/packet_rules.h"
#include "platform/linux/counter_maps.h"
#include "platform/linux/kernel_rule.h"
#include "support/ipv4_packet.h"
#include "support/ipv6_packet.h"
#include "traffic_counter.skel.h"

namespace tv {
namespace {

using test::BuildIpv4;
using test::Ip6;
using test::Ipv4Fields;
using test::Ipv6Packet;

constexpr const char* kOurs = "198.51.100.2";
constexpr const char* kOurs6 = "2001:db8:1::2";
// Where test runs place their packets: the loopback interface.
constexpr __u32 kIfindex = 1;
constexpr __u32 kSlot = 5;

struct SkeletonDeleter {
    void operator()(tv_counter* skeleton) const { tv_counter__destroy(skeleton); }
};

class CounterRuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "skipped: not root: only root loads kernel programs here";
        }
        skeleton_.reset(tv_counter__open());
        ASSERT_TRUE(skeleton_);
        if (const int error = tv_counter__load(skeleton_.get()); error != 0) {
            GTEST_SKIP() << "skipped: the kernel programs do not load here: "
                         << std::strerror(-error);
        }
        target_ = CaptureTarget("lo", test::Ip(kOurs), test::Ip("255.255.255.0"));
        target_.ipv6Addresses = {Ip6(kOurs6)};
        target_.ipv6OnLink = {PrefixOf(Ip6("2001:db8:1::"), 64)};
        monitored_ = MonitoredAddress(target_.address, target_.mask);
        monitored6_.addresses = target_.ipv6Addresses;
        monitored6_.onLink = target_.ipv6OnLink;
    }

    void SetRule(__u32 via, bool flows) {
        tv_count_rule value{};
        linux_os::FillKernelRule(target_, kIfindex, value.rule);
        value.slot = kSlot;
        value.via = via;
        value.l2_len = ETH_HLEN;
        value.flows = flows ? 1 : 0;
        ASSERT_EQ(bpf_map__update_elem(skeleton_->maps.tv_count_rules, &kIfindex, sizeof kIfindex,
                                       &value, sizeof value, BPF_ANY),
                  0);
    }

    // The sums over the CPUs of the slot's bytes, then its packets.
    std::array<std::uint64_t, 8> Totals() {
        std::vector<tv_count> perCpu(static_cast<std::size_t>(libbpf_num_possible_cpus()));
        EXPECT_EQ(bpf_map__lookup_elem(skeleton_->maps.tv_count_totals, &kSlot, sizeof kSlot,
                                       perCpu.data(), perCpu.size() * sizeof(tv_count), 0),
                  0);
        std::array<std::uint64_t, 8> sums{};
        for (const tv_count& c : perCpu) {
            for (int i = 0; i < 4; ++i) {
                sums[i] += c.bytes[i];
                sums[4 + i] += c.packets[i];
            }
        }
        return sums;
    }

    std::uint64_t Stat(__u32 slot) {
        std::vector<std::uint64_t> perCpu(static_cast<std::size_t>(libbpf_num_possible_cpus()));
        EXPECT_EQ(bpf_map__lookup_elem(skeleton_->maps.tv_count_stats, &slot, sizeof slot,
                                       perCpu.data(), perCpu.size() * sizeof(std::uint64_t), 0),
                  0);
        std::uint64_t sum = 0;
        for (std::uint64_t v : perCpu) {
            sum += v;
        }
        return sum;
    }

    // Runs a program on one packet (IP header first) behind an Ethernet
    // header; what it returned.
    int Run(bpf_program* program, const std::vector<std::uint8_t>& ip) {
        std::vector<std::uint8_t> frame(14, 0);
        frame[12] = (ip[0] >> 4) == 6 ? 0x86 : 0x08;
        frame[13] = (ip[0] >> 4) == 6 ? 0xdd : 0x00;
        frame.insert(frame.end(), ip.begin(), ip.end());
        __sk_buff context{};
        LIBBPF_OPTS(bpf_test_run_opts, run, .data_in = frame.data(),
                    .data_size_in = static_cast<__u32>(frame.size()), .ctx_in = &context,
                    .ctx_size_in = sizeof context);
        EXPECT_EQ(bpf_prog_test_run_opts(bpf_program__fd(program), &run), 0);
        return static_cast<int>(run.retval);
    }

    std::vector<std::pair<tv_flow_key, tv_flow_bytes>> Flows() {
        std::vector<std::pair<tv_flow_key, tv_flow_bytes>> flows;
        const int fd = bpf_map__fd(skeleton_->maps.tv_flows_a);
        tv_flow_key key{};
        tv_flow_key next{};
        const tv_flow_key* after = nullptr;
        while (bpf_map_get_next_key(fd, after, &next) == 0) {
            tv_flow_bytes value{};
            EXPECT_EQ(bpf_map_lookup_elem(fd, &next, &value), 0);
            flows.emplace_back(next, value);
            key = next;
            after = &key;
        }
        return flows;
    }

    std::unique_ptr<tv_counter, SkeletonDeleter> skeleton_;
    CaptureTarget target_;
    MonitoredAddress monitored_;
    MonitoredIpv6 monitored6_;
};

std::vector<std::uint8_t> V4(const char* src, const char* dst, std::uint16_t size,
                             std::uint8_t protocol = 17, std::uint16_t srcPort = 443,
                             std::uint16_t dstPort = 51000) {
    Ipv4Fields f;
    f.src = src;
    f.dst = dst;
    f.protocol = protocol;
    f.totalLength = size;
    f.srcPort = srcPort;
    f.dstPort = dstPort;
    std::vector<std::uint8_t> p = BuildIpv4(f);
    p.resize(size, 0);
    return p;
}

std::vector<std::uint8_t> V6(const char* src, const char* dst, std::uint16_t payload,
                             std::vector<std::uint8_t> extensions = {},
                             std::uint8_t firstNext = 17) {
    Ipv6Packet p;
    p.source = src;
    p.destination = dst;
    p.payloadLength = payload;
    p.firstNext = firstNext;
    p.extensions = std::move(extensions);
    p.transport = test::UdpPorts(5000, 53);
    std::vector<std::uint8_t> bytes = p.Bytes();
    bytes.resize(40u + payload, 0);
    return bytes;
}

// Both attachments, on packets of both families and both directions and on
// packets the meter never counts (its subnet, its IPv6 link, link-local and
// multicast peers, others' traffic): each counts exactly what the capture's
// rules count, and lets every packet go on.
TEST_F(CounterRuleTest, BothAttachmentsCountWhatTheCaptureCountsAndPassEveryPacket) {
    const std::vector<std::vector<std::uint8_t>> packets = {
        V4(kOurs, "203.0.113.5", 1200),             // sent to the Internet
        V4("203.0.113.5", kOurs, 60, 6),            // received from it
        V4(kOurs, "198.51.100.7", 900),             // the subnet
        V4("198.51.100.7", kOurs, 900),             //   both ways
        V4("203.0.113.5", "198.51.100.9", 80),      // not ours
        V6(kOurs6, "2001:db8:2::5", 1000),          // sent to the Internet
        V6("2001:db8:2::5", kOurs6, 300),           // received from it
        V6(kOurs6, "2001:db8:1::7", 500),           // on the link
        V6(kOurs6, "fe80::1", 100),                 // link-local peer
        V6(kOurs6, "ff02::1", 100),                 // multicast
        V6("2001:db8:2::5", "2001:db8:2::6", 100),  // not ours
    };
    const PreparedIpv6 prepared(monitored6_);
    struct Way {
        bpf_program* program;
        __u32 via;
        int passes;  // what "let it go on" is for that attachment
    };
    for (const Way& way : {Way{skeleton_->progs.tv_count_tcx, TV_VIA_TCX, -1},
                           Way{skeleton_->progs.tv_count_socket, TV_VIA_SOCKET, 0}}) {
        SetRule(way.via, false);
        for (const std::vector<std::uint8_t>& packet : packets) {
            SCOPED_TRACE(std::string(bpf_program__name(way.program)) + ", packet " +
                         std::to_string(&packet - packets.data()));
            const auto length = static_cast<std::uint32_t>(packet.size());
            std::array<std::uint64_t, 8> expected = Totals();
            if ((packet[0] >> 4) == 4) {
                const PacketVerdict v = ClassifyPacket(packet.data(), length, length, monitored_);
                if (v.kind == PacketClass::Counted) {
                    const int i = v.record.bUpload ? 1 : 0;
                    expected[i] += static_cast<std::uint64_t>(v.record.llLength);
                    expected[4 + i] += 1;
                }
            } else {
                const Ipv6Verdict v = ClassifyIpv6Packet(packet.data(), length, length, prepared);
                if (v.kind == Ipv6Class::Counted) {
                    const int i = v.upload ? 3 : 2;
                    expected[i] += v.length;
                    expected[4 + i] += 1;
                }
            }
            EXPECT_EQ(Run(way.program, packet), way.passes);
            EXPECT_EQ(Totals(), expected);
        }
    }
    // A program whose rule names the other attachment counts nothing (an
    // interface is never counted twice).
    SetRule(TV_VIA_SOCKET, false);
    const std::array<std::uint64_t, 8> before = Totals();
    EXPECT_EQ(Run(skeleton_->progs.tv_count_tcx, packets[0]), -1);
    EXPECT_EQ(Totals(), before);
}

// The flow of an IPv6 packet is found behind its extension headers
// (hop-by-hop, destination options, a first fragment); a later fragment has
// no ports, and counts all the same.
TEST_F(CounterRuleTest, Ipv6FlowsAreFoundBehindExtensionHeaders) {
    SetRule(TV_VIA_SOCKET, true);
    const std::vector<std::uint8_t> hopByHop = {60, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> options = {44, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> firstFragment = {17, 0, 0x00, 0x01, 0, 0, 0, 7};
    const std::vector<std::uint8_t> laterFragment = {17, 0, 0x05, 0x01, 0, 0, 0, 7};
    std::vector<std::uint8_t> chain = hopByHop;
    chain.insert(chain.end(), options.begin(), options.end());
    chain.insert(chain.end(), firstFragment.begin(), firstFragment.end());
    const std::uint16_t chained = static_cast<std::uint16_t>(chain.size() + 8 + 400);
    Run(skeleton_->progs.tv_count_socket, V6(kOurs6, "2001:db8:2::5", chained, chain, 0));
    Run(skeleton_->progs.tv_count_socket, V6(kOurs6, "2001:db8:2::5", 8 + 100, laterFragment, 44));

    const auto flows = Flows();
    ASSERT_EQ(flows.size(), 2u);
    std::uint64_t withPorts = 0, without = 0;
    for (const auto& [key, value] : flows) {
        EXPECT_EQ(key.index, 3);  // sent, IPv6
        EXPECT_EQ(std::memcmp(key.remote, Ip6("2001:db8:2::5").data(), 16), 0);
        if (key.protocol == 17) {
            EXPECT_EQ(key.local_port, 5000);
            EXPECT_EQ(key.remote_port, 53);
            withPorts += value.bytes;
        } else {
            EXPECT_EQ(key.local_port, 0);
            without += value.bytes;
        }
    }
    EXPECT_EQ(withPorts, 40u + chained);
    EXPECT_EQ(without, 40u + 8 + 100);
    EXPECT_EQ(Totals()[3], 40u + chained + 40u + 8 + 100);
}

// More distinct flows than the record holds: the packets it turns away are
// counted (packets and bytes), a flow already recorded still grows, and the
// totals count every packet.
TEST_F(CounterRuleTest, AFullRecordOfFlowsCountsWhatItTurnsAwayAndTheTotalsStayExact) {
    SetRule(TV_VIA_SOCKET, true);
    constexpr int kExtra = 1000;
    constexpr std::uint16_t kSize = 100;
    int sent = 0;
    for (int i = 0; i < TV_FLOWS_MAX + kExtra; ++i) {
        const auto port = static_cast<std::uint16_t>(1024 + i % 60000);
        const std::string remote = "203.0.113." + std::to_string(1 + i / 60000);
        Run(skeleton_->progs.tv_count_socket, V4(kOurs, remote.c_str(), kSize, 17, 40000, port));
        ++sent;
    }
    // One recorded before the record filled: it still grows.
    Run(skeleton_->progs.tv_count_socket, V4(kOurs, "203.0.113.1", kSize, 17, 40000, 1024));
    ++sent;

    EXPECT_EQ(Stat(TV_COUNT_FLOW_PACKETS_LOST), static_cast<std::uint64_t>(kExtra));
    EXPECT_EQ(Stat(TV_COUNT_FLOW_BYTES_LOST), static_cast<std::uint64_t>(kExtra) * kSize);
    const std::array<std::uint64_t, 8> totals = Totals();
    EXPECT_EQ(totals[1], static_cast<std::uint64_t>(sent) * kSize);
    EXPECT_EQ(totals[5], static_cast<std::uint64_t>(sent));
    tv_flow_key first{};
    const std::uint32_t remote = test::Ip("203.0.113.1");
    std::memcpy(first.remote, &remote, 4);
    first.local_port = 40000;
    first.remote_port = 1024;
    first.protocol = 17;
    first.index = 1;
    tv_flow_bytes grown{};
    ASSERT_EQ(bpf_map_lookup_elem(bpf_map__fd(skeleton_->maps.tv_flows_a), &first, &grown), 0);
    EXPECT_EQ(grown.packets, 2u);
    EXPECT_EQ(grown.bytes, 2u * kSize);
}

}  // namespace
}  // namespace tv
