// The counting program's own time per packet inside the kernel, where it
// runs in the sender's (or the receiver's) context: the kernel runs
// tv_count_tcx on a 64-byte UDP packet behind an Ethernet header, over and
// over (BPF_PROG_TEST_RUN with a repeat count), and reports the mean time of
// one run. ns_per_pkt is that mean, which includes the test run's own small
// cost per repeat (the same in every case, so the cases compare directly).
//   counted          a packet to the Internet, its totals only
//   counted_flows    the same with its flow recorded (one flow, already known)
//   counted_fresh    each packet a flow of its own (a new remote port each run
//                    of the batch), so the record grows by one flow a packet
//   lan              a packet within the subnet: classified, not counted
//   other_interface  a packet on an interface the meter does not count
// Needs root (to load programs); skipped otherwise.
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/if_ether.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/adapter_choice.h"
#include "platform/linux/counter_maps.h"
#include "platform/linux/kernel_rule.h"
#include "support/ipv4_packet.h"
#include "traffic_counter.skel.h"

namespace {

constexpr __u32 kLoopback = 1;  // where test runs place their packets
constexpr int kRepeat = 200000;

struct SkeletonDeleter {
    void operator()(tv_counter* skeleton) const { tv_counter__destroy(skeleton); }
};

std::vector<std::uint8_t> Frame(const char* src, const char* dst, std::uint16_t dstPort) {
    tv::test::Ipv4Fields fields;
    fields.src = src;
    fields.dst = dst;
    fields.protocol = 17;
    fields.totalLength = 64;
    fields.srcPort = 40000;
    fields.dstPort = dstPort;
    std::vector<std::uint8_t> ip = tv::test::BuildIpv4(fields);
    ip.resize(64, 0);
    std::vector<std::uint8_t> frame(ETH_HLEN, 0);
    frame[12] = 0x08;
    frame.insert(frame.end(), ip.begin(), ip.end());
    return frame;
}

enum class Case { kCounted, kCountedFlows, kCountedFresh, kLan, kOtherInterface };

void BM_CounterProgram(benchmark::State& state, Case which) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root (to load kernel programs)");
        return;
    }
    std::unique_ptr<tv_counter, SkeletonDeleter> skeleton(tv_counter__open());
    if (!skeleton || tv_counter__load(skeleton.get()) != 0) {
        state.SkipWithError("the counting programs do not load here");
        return;
    }
    const tv::CaptureTarget target("lo", tv::test::Ip("198.51.100.2"),
                                   tv::test::Ip("255.255.255.0"));
    tv_count_rule rule{};
    tv::linux_os::FillKernelRule(target, kLoopback, rule.rule);
    rule.slot = 0;
    rule.via = TV_VIA_TCX;
    rule.l2_len = ETH_HLEN;
    rule.flows = which == Case::kCountedFlows || which == Case::kCountedFresh ? 1 : 0;
    const __u32 ruled = which == Case::kOtherInterface ? kLoopback + 1000 : kLoopback;
    bpf_map__update_elem(skeleton->maps.tv_count_rules, &ruled, sizeof ruled, &rule, sizeof rule,
                         BPF_ANY);
    const char* peer = which == Case::kLan ? "198.51.100.9" : "203.0.113.5";
    std::vector<std::uint8_t> frame = Frame("198.51.100.2", peer, 9000);
    const int program = bpf_program__fd(skeleton->progs.tv_count_tcx);
    std::uint16_t port = 1;
    double totalNs = 0;
    long long runs = 0;
    for (auto _ : state) {
        if (which == Case::kCountedFresh) {
            // A flow the record does not hold yet: a new destination port.
            frame[ETH_HLEN + 22] = static_cast<std::uint8_t>(port >> 8);
            frame[ETH_HLEN + 23] = static_cast<std::uint8_t>(port);
            ++port;
        }
        __sk_buff context{};
        LIBBPF_OPTS(bpf_test_run_opts, run, .data_in = frame.data(),
                    .data_size_in = static_cast<__u32>(frame.size()), .ctx_in = &context,
                    .ctx_size_in = sizeof context,
                    .repeat = which == Case::kCountedFresh ? 1 : kRepeat);
        if (bpf_prog_test_run_opts(program, &run) != 0) {
            state.SkipWithError("the kernel does not run the program on a test packet");
            return;
        }
        totalNs += run.duration;
        ++runs;
    }
    state.counters["ns_per_pkt"] = runs > 0 ? totalNs / static_cast<double>(runs) : 0;
}
BENCHMARK_CAPTURE(BM_CounterProgram, counted, Case::kCounted)->Iterations(50);
BENCHMARK_CAPTURE(BM_CounterProgram, counted_flows, Case::kCountedFlows)->Iterations(50);
BENCHMARK_CAPTURE(BM_CounterProgram, counted_fresh, Case::kCountedFresh)->Iterations(60000);
BENCHMARK_CAPTURE(BM_CounterProgram, lan, Case::kLan)->Iterations(50);
BENCHMARK_CAPTURE(BM_CounterProgram, other_interface, Case::kOtherInterface)->Iterations(50);

}  // namespace
