// What following the network costs when it changes: the choice made again
// from the adapters (the rule, and the Linux adapter query that feeds it),
// and, when the interface stays and its address changes, the capture's new
// filter, against the new capture that was opened for it before. While
// nothing changes the follower sleeps in the kernel and costs nothing.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "capture/adapter_choice.h"
#include "platform/linux/linux_services.h"
#include "platform/packet_capture.h"

namespace {

tv::NetworkAdapter Adapter(const char* name, const char* gateway, const char* address,
                           const char* ipv6 = nullptr) {
    tv::NetworkAdapter a;
    a.name = name;
    a.up = true;
    a.gateway = gateway ? ::inet_addr(gateway) : 0;
    a.addresses.push_back({::inet_addr(address), ::inet_addr("255.255.255.0")});
    if (ipv6 != nullptr) {
        tv::Ipv6Address v6{};
        ::inet_pton(AF_INET6, ipv6, v6.data());
        a.ipv6Addresses = {v6, v6};
        a.ipv6Addresses[1][15] ^= 0x5a;  // a temporary address beside the stable one
        a.ipv6OnLink = {tv::PrefixOf(v6, 64)};
        a.ipv6Default = true;
    }
    return a;
}

// A laptop's adapters: loopback, a container bridge, a VPN, Wi-Fi with both
// families, and a docked Ethernet without a route.
void BM_ChooseCaptureTarget(benchmark::State& state) {
    std::vector<tv::NetworkAdapter> adapters = {
        Adapter("lo", nullptr, "127.0.0.1"),
        Adapter("docker0", nullptr, "172.17.0.1"),
        Adapter("tun0", nullptr, "10.8.0.2"),
        Adapter("wlan0", "192.0.2.1", "192.0.2.40", "2001:db8:40::1234"),
        Adapter("eth0", nullptr, "198.51.100.7"),
    };
    adapters[0].loopback = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tv::ChooseCaptureTarget(adapters, adapters, true));
    }
}
BENCHMARK(BM_ChooseCaptureTarget);

// The adapter query a change starts on this machine: getifaddrs and the IPv4
// and IPv6 routing tables.
void BM_LinuxAdapterQuery(benchmark::State& state) {
    auto source = tv::linux_os::CreateLinuxNetworkAdapters();
    std::vector<tv::NetworkAdapter> adapters;
    std::wstring error;
    for (auto _ : state) {
        benchmark::DoNotOptimize(source->List(adapters, error));
    }
    state.counters["adapters"] = static_cast<double>(adapters.size());
}
BENCHMARK(BM_LinuxAdapterQuery)->Unit(benchmark::kMicrosecond);

// Two targets on the loopback interface that take turns, as an address
// changes on an uplink. Opening captures needs root (or cap_net_raw).
tv::CaptureTarget LoopbackTarget(bool second) {
    return tv::CaptureTarget("lo", ::inet_addr(second ? "198.51.100.3" : "198.51.100.2"),
                             ::inet_addr("255.255.255.0"));
}

// The capture stays open and takes the new filter at one instant.
void BM_SameInterfaceNewFilter(benchmark::State& state) {
    auto capture = tv::linux_os::CreatePcapCapture();
    tv::CaptureStatus status;
    if (!capture->Open(LoopbackTarget(false), status)) {
        state.SkipWithError("cannot capture here (needs root)");
        return;
    }
    std::wstring error;
    bool second = true;
    for (auto _ : state) {
        if (!capture->Refilter(LoopbackTarget(second), error)) {
            state.SkipWithError("the filter could not be changed");
            break;
        }
        second = !second;
    }
    capture->Close();
}
BENCHMARK(BM_SameInterfaceNewFilter)->Unit(benchmark::kMicrosecond);

// As before: a new capture opened on the interface, then the old one closed.
void BM_SameInterfaceNewCapture(benchmark::State& state) {
    auto capture = tv::linux_os::CreatePcapCapture();
    tv::CaptureStatus status;
    if (!capture->Open(LoopbackTarget(false), status)) {
        state.SkipWithError("cannot capture here (needs root)");
        return;
    }
    bool second = true;
    for (auto _ : state) {
        auto fresh = tv::linux_os::CreatePcapCapture();
        if (!fresh->Open(LoopbackTarget(second), status)) {
            state.SkipWithError("a capture could not be opened");
            break;
        }
        capture->Close();
        capture = std::move(fresh);
        second = !second;
    }
    capture->Close();
}
BENCHMARK(BM_SameInterfaceNewCapture)->Unit(benchmark::kMillisecond);

}  // namespace
