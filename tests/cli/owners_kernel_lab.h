// The namespace lab for counting per owner in the kernel: services in the
// remote and LAN namespaces, a witness that counts, at the remote or at the
// host, the bytes each service's packets carried, offloads set as a real host
// has them, and copies of the traffic helper under the names the meter is to
// show.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_lab_test.h"

struct pcap;  // libpcap's capture

namespace tv::test {

// Ports of the services the lab's programs use.
constexpr std::uint16_t kDownloadPort = 9100;   // TCP at the remote: 20 kB per connection
constexpr std::uint16_t kDownload6Port = 9101;  // the same over IPv6
constexpr std::uint16_t kEchoPort = 9200;       // UDP echo at the remote and the LAN peer
constexpr std::uint16_t kChildEchoPort = 9201;  // UDP echo at the remote for children
constexpr std::uint16_t kHostServePort = 9300;  // TCP at the host, fetched from the remote
constexpr std::uint16_t kUploadPort = 9400;     // TCP sink at the remote
// (The download port also serves "GET N": N bytes on one connection.)
constexpr std::size_t kDownloadBytes = 20000;

// The services: TCP downloads, a TCP sink and UDP echoes at the remote, a UDP
// echo at the LAN peer, and clients at the remote that fetch from the host.
class LabServices {
  public:
    LabServices(const InternetTopology& topo, bool ipv6);
    ~LabServices();
    LabServices(const LabServices&) = delete;
    LabServices& operator=(const LabServices&) = delete;

    // From the remote: count connections to the host's port at rate a
    // second, each sending a line and reading to the end. Joined by Wait.
    void FetchFromHost(std::uint16_t port, int count, double rate);
    // Waits for the fetches; how many failed.
    int WaitForFetches();

  private:
    void Serve();
    InternetTopology topo_;
    std::vector<int> tcp_;  // listeners
    std::vector<int> udp_;  // echoes
    std::atomic<bool> stop_{false};
    std::thread server_;
    std::vector<std::thread> sinks_;
    std::mutex sinksLock_;
    std::thread fetcher_;
    std::atomic<int> fetchFailures_{0};
};

// A capture of the bytes (IP lengths) that pass between the host and the
// remote on one link: per service port, and in all.
class Witness {
  public:
    // On a link that carries single segments (the remote's).
    Witness(const std::string& ns, const std::string& device);
    // On the host's own interface, whose offloads hand over packets that are
    // to be split into segments, or that were joined from them: each counts
    // as the segments it stands for, every one with the IP and transport
    // headers again. The kernel tells the segment size with each packet (in
    // a virtio-net header, as it tells a virtual machine's device). What the
    // host sent to the remote and received from it is counted, whatever the
    // path beyond loses.
    struct OfTheHost {};
    Witness(const std::string& ns, const std::string& device, OfTheHost);
    ~Witness();
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    // Stops and reads the rest; then the counts below hold.
    void Finish();
    // Both ways, or one way.
    std::uint64_t Service(std::uint16_t port) const;
    std::uint64_t ServiceToHost(std::uint16_t port) const;
    std::uint64_t ServiceFromHost(std::uint16_t port) const;
    std::uint64_t ToHost() const { return toHost_; }
    std::uint64_t FromHost() const { return fromHost_; }
    std::uint64_t Dropped() const { return dropped_; }
    // The bytes between the host and peers outside its subnet (IPv4) or its
    // link's prefix (IPv6; nor multicast or link-local): what the meter counts.
    std::uint64_t Internet(bool ipv6, bool fromHost) const {
        return internet_[(ipv6 ? 2 : 0) + (fromHost ? 1 : 0)];
    }
    // Packets longer than a 1500-byte link carries (offloads at work), from
    // the host or to it.
    std::uint64_t LongerThanTheLink(bool fromHost) const {
        return fromHost ? longerFromHost_ : longerToHost_;
    }

  private:
    void ReadPcap();
    void ReadPacketSocket();
    // A frame (Ethernet) of at least its IP and transport headers; a segment
    // size other than 0 for a packet of several segments.
    void Count(const std::uint8_t* frame, std::size_t length, std::uint16_t segmentSize = 0);
    pcap* pcap_ = nullptr;
    int packetSocket_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::map<std::uint16_t, std::pair<std::uint64_t, std::uint64_t>> services_;  // to, from
    std::uint64_t toHost_ = 0;
    std::uint64_t fromHost_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t unreadable_ = 0;
    std::uint64_t longerFromHost_ = 0;
    std::uint64_t longerToHost_ = 0;
    std::uint64_t internet_[4] = {};
};

// One tick of `tallyvane-cli --json --processes`, read back.
struct TickReading {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> processes;  // send, recv
    std::uint64_t unattributedSend = 0;
    std::uint64_t unattributedRecv = 0;
    std::uint64_t downTotal = 0;
    std::uint64_t upTotal = 0;
    std::string attribution;
    std::string attributionReason;
    std::uint64_t Of(const std::string& name) const {
        const auto it = processes.find(name);
        return it == processes.end() ? 0 : it->second.first + it->second.second;
    }
};
// The tick lines of output, and what one says.
std::vector<std::string> TickLines(const std::string& output);
std::optional<TickReading> ReadTick(const std::string& line);
// The summary's totals.
bool ReadSummary(const std::string& output, std::uint64_t& down, std::uint64_t& up);

// Why the kernel cannot count per owner here (not root, no cgroup v2, a
// kernel without what the programs need); empty when it can. Loads and
// attaches the programs for a moment.
std::string KernelCountingSkipReason();

// A lab with offloads as a host has them (segmentation and receive offloads
// on the host's link), while the router and the remote put the real segments
// on their link, where the witness counts them.
class KernelOwnersLabTest : public CliLabTest {
  protected:
    void SetUp() override;
    // A copy of the traffic helper named name in the test's folder (names
    // of at most 15 characters are what the kernel keeps of a command).
    std::string Program(const std::string& name);
    bool ipv6_ = false;
};

}  // namespace tv::test
