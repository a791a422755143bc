// The capture's per-packet path: classification, totals and the queue push
// (into the record of its flow), per counted packet, with the heap
// allocations it makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "capture/flow_queue.h"
#include "capture/ipv6_rules.h"
#include "capture/packet_rules.h"
#include "capture/traffic_totals.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// A 20-byte IPv4 header and the ports of a TCP segment.
std::vector<std::uint8_t> Packet(std::uint32_t src, std::uint32_t dst, std::uint8_t protocol) {
    std::vector<std::uint8_t> p(28, 0);
    p[0] = 0x45;
    p[2] = 0x05;
    p[3] = 0xDC;  // 1500
    p[9] = protocol;
    std::memcpy(&p[12], &src, 4);
    std::memcpy(&p[16], &dst, 4);
    p[20] = 0x01;
    p[21] = 0xBB;
    p[22] = 0xC7;
    p[23] = 0x38;
    return p;
}

const tv::MonitoredAddress kMonitored(Ip(192, 168, 1, 5), Ip(255, 255, 255, 0));

// The machine's IPv6 side: two global addresses (a stable and a temporary
// one) and their on-link /64.
constexpr std::uint8_t kOurs6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11};
constexpr std::uint8_t kPeer6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};

tv::MonitoredIpv6 MonitoredIpv6() {
    tv::MonitoredIpv6 monitored;
    tv::Ipv6Address address;
    std::memcpy(address.data(), kOurs6, 16);
    monitored.addresses.push_back(address);
    address[15] = 0x10;
    monitored.addresses.push_back(address);
    tv::Ipv6Address prefix{};
    std::memcpy(prefix.data(), kOurs6, 8);
    monitored.onLink.push_back({prefix, 64});
    return monitored;
}

// An IPv6 download of 1460 payload bytes to local UDP port 443, with the
// given extension bytes (each header's own next-header byte first) before it.
std::vector<std::uint8_t> Ipv6Packet(std::uint8_t firstNext, std::vector<std::uint8_t> extensions) {
    const std::uint8_t udp[8] = {0xC7, 0x38, 0x01, 0xBB, 0, 8, 0, 0};  // 51000 -> 443
    std::vector<std::uint8_t> packet(40 + extensions.size() + sizeof udp, 0);
    packet[0] = 0x60;
    packet[4] = 0x05;
    packet[5] = 0xB4;  // 1460
    packet[6] = firstNext;
    std::memcpy(&packet[8], kPeer6, 16);
    std::memcpy(&packet[24], kOurs6, 16);
    std::copy(extensions.begin(), extensions.end(), packet.begin() + 40);
    std::memcpy(&packet[40 + extensions.size()], udp, sizeof udp);
    return packet;
}

// Runs the counter over packets, in batches of 256 under one hold of the
// queue as the capture does, emptying the queue outside the timing every so
// often as the meter's tick would. newFlows: each packet from another
// remote port, so that every one starts a record.
// remotePortAt: where the remote end's port lies in the packet.
void RunCounter(benchmark::State& state, std::vector<std::uint8_t> packet, bool varyIdentification,
                bool newFlows = false, std::size_t remotePortAt = 22) {
    tv::TrafficTotals totals;
    tv::FlowQueue queue;
    tv::PacketCounter counter(kMonitored, MonitoredIpv6(), totals);
    std::uint64_t packets = 0;
    std::uint16_t id = 1;
    g_allocations = 0;
    std::uint32_t now = 1;
    auto drain = [&] {
        state.PauseTiming();
        const std::uint64_t before = g_allocations;
        queue.Drain(
            ++now, [](const tv::FlowInfo&) {}, [] {});
        g_allocations = before;
        state.ResumeTiming();
    };
    // The first burst grows the queue to its size: steady state is measured.
    for (int i = 0; i < 65536; ++i) {
        packet[remotePortAt] = static_cast<std::uint8_t>(i >> 8);
        packet[remotePortAt + 1] = static_cast<std::uint8_t>(i);
        counter.Count(packet.data(), packet.size(), 1514, queue);
    }
    queue.Drain(
        now, [](const tv::FlowInfo&) {}, [] {});
    g_allocations = 0;
    while (state.KeepRunningBatch(256)) {
        {
            tv::FlowQueue::Writer writer(queue);
            for (int i = 0; i < 256; ++i) {
                if (varyIdentification) {
                    ++id;
                    packet[4] = static_cast<std::uint8_t>(id >> 8);
                    packet[5] = static_cast<std::uint8_t>(id);
                }
                if (newFlows) {
                    packet[remotePortAt] = static_cast<std::uint8_t>(packets >> 8);
                    packet[remotePortAt + 1] = static_cast<std::uint8_t>(packets);
                }
                benchmark::DoNotOptimize(counter.Count(packet.data(), packet.size(), 1514, writer));
                ++packets;
            }
        }
        if ((packets & 0xFFFF) == 0) {
            drain();
        }
    }
    state.counters["allocs_per_packet"] = benchmark::Counter(
        static_cast<double>(g_allocations.load()) / static_cast<double>(packets));
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
}

// A counted upload of a flow already queued: the common case.
void BM_CountedPacket(benchmark::State& state) {
    RunCounter(state, Packet(Ip(192, 168, 1, 5), Ip(8, 8, 8, 8), 6), true);
}
BENCHMARK(BM_CountedPacket);

// A counted upload that starts a new flow record each time.
void BM_CountedPacketNewFlow(benchmark::State& state) {
    RunCounter(state, Packet(Ip(192, 168, 1, 5), Ip(8, 8, 8, 8), 6), true, true);
}
BENCHMARK(BM_CountedPacketNewFlow);

// The classification alone, without totals and queue.
void BM_ClassifyOnly(benchmark::State& state) {
    const auto packet = Packet(Ip(8, 8, 8, 8), Ip(192, 168, 1, 5), 17);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tv::ClassifyPacket(packet.data(), packet.size(), 1514, kMonitored));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyOnly);

// The IPv6 classification alone, as BM_ClassifyOnly does for IPv4: a
// download straight to its UDP ports, to a machine with two global
// addresses and one on-link prefix; with the allocations it makes (none
// expected).
void BM_ClassifyIpv6Only(benchmark::State& state) {
    const std::vector<std::uint8_t> packet = Ipv6Packet(17, {});
    const tv::PreparedIpv6 monitored(MonitoredIpv6());
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tv::ClassifyIpv6Packet(packet.data(), packet.size(), 1514, monitored));
    }
    state.counters["allocs_per_packet"] = static_cast<double>(g_allocations.load() - before) /
                                          static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyIpv6Only);

// The same behind a hop-by-hop header: one extension header walked.
void BM_ClassifyIpv6HopByHop(benchmark::State& state) {
    const std::vector<std::uint8_t> packet = Ipv6Packet(0, {17, 0, 1, 4, 0, 0, 0, 0});
    const tv::PreparedIpv6 monitored(MonitoredIpv6());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tv::ClassifyIpv6Packet(packet.data(), packet.size(), 1514, monitored));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyIpv6HopByHop);

// A counted IPv6 download of a flow already queued, through the counter and
// the queue, as BM_CountedPacket for IPv4.
void BM_CountedIpv6Packet(benchmark::State& state) {
    RunCounter(state, Ipv6Packet(17, {}), false, false, 40);
}
BENCHMARK(BM_CountedIpv6Packet);

// Traffic that is not the monitored address's: dropped at the address test.
void BM_NotOursPacket(benchmark::State& state) {
    RunCounter(state, Packet(Ip(10, 0, 0, 1), Ip(8, 8, 8, 8), 6), false);
}
BENCHMARK(BM_NotOursPacket);

// Local-subnet traffic: dropped with its debug line.
void BM_LocalNetworkPacket(benchmark::State& state) {
    RunCounter(state, Packet(Ip(192, 168, 1, 5), Ip(192, 168, 1, 9), 6), false);
}
BENCHMARK(BM_LocalNetworkPacket);

}  // namespace

// Counting replacements of the global allocation functions. GCC cannot see
// that the pair matches once new is inlined, hence the pragma.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
