// pcapcount IFACE: the plainest libpcap reader, as a yardstick for the
// capture's CPU cost. It opens IFACE with the library's everyday settings
// (snapshot 65535, not promiscuous, 1000 ms read timeout, no immediate mode,
// filter "ip"), counts packets and their wire bytes until SIGTERM or SIGINT,
// takes in what the kernel captured before the stop, then prints one line:
// "packets N bytes N received N dropped N".
#include <pcap/pcap.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

pcap_t* handle = nullptr;

struct Counts {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
};

void OnPacket(u_char* user, const pcap_pkthdr* header, const u_char*) {
    auto* counts = reinterpret_cast<Counts*>(user);
    ++counts->packets;
    counts->bytes += header->len;
}

// pcap_breakloop only sets a flag (and wakes the poll), so it is safe here.
void OnStop(int) {
    if (handle != nullptr) {
        pcap_breakloop(handle);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IFACE\n", argv[0]);
        return 2;
    }
    char error[PCAP_ERRBUF_SIZE] = "";
    handle = pcap_open_live(argv[1], 65535, 0, 1000, error);
    if (handle == nullptr) {
        std::fprintf(stderr, "pcapcount: %s\n", error);
        return 1;
    }
    bpf_program filter{};
    if (pcap_compile(handle, &filter, "ip", 1, PCAP_NETMASK_UNKNOWN) != 0 ||
        pcap_setfilter(handle, &filter) != 0) {
        std::fprintf(stderr, "pcapcount: %s\n", pcap_geterr(handle));
        pcap_close(handle);
        return 1;
    }
    pcap_freecode(&filter);

    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    std::fprintf(stderr, "pcapcount: listening on %s\n", argv[1]);
    Counts counts;
    const int rc = pcap_loop(handle, -1, OnPacket, reinterpret_cast<u_char*>(&counts));
    if (rc == PCAP_ERROR) {
        std::fprintf(stderr, "pcapcount: %s\n", pcap_geterr(handle));
    }
    // Packets the kernel took in before the stop count too, though some wait
    // in a buffer block that is handed over only when it fills or its read
    // timeout passes: read until they are all in, within a bound.
    pcap_stat stats{};
    pcap_stats(handle, &stats);
    const std::uint64_t taken = stats.ps_recv - stats.ps_drop;
    if (rc != PCAP_ERROR && pcap_setnonblock(handle, 1, error) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (counts.packets < taken && std::chrono::steady_clock::now() < deadline) {
            if (pcap_dispatch(handle, -1, OnPacket, reinterpret_cast<u_char*>(&counts)) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    std::printf("packets %llu bytes %llu received %u dropped %u\n",
                static_cast<unsigned long long>(counts.packets),
                static_cast<unsigned long long>(counts.bytes), stats.ps_recv, stats.ps_drop);
    pcap_close(handle);
    return rc == PCAP_ERROR ? 1 : 0;
}
