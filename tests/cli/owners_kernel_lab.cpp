/*
 * Test-side machinery for the kernel-attribution lab. LabServices answers download, upload and UDP
 * echo requests from one poll thread in the remote and LAN namespaces, and can drive paced
 * downloads from the remote to the host. Witness sniffs one device through pcap or a packet socket
 * and tallies IP bytes per direction, internet-bound family and service port; it counts until
 * Finish stops its reader, and only then are its totals and drops final. The parsing helpers pull
 * per-tick and summary figures out of the CLI's JSON lines, and KernelOwnersLabTest skips unless
 * kernel owner programs load, then sets the links' offloads.
 */
#include "cli/owners_kernel_lab.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/linux/owner_programs.h"

namespace tv::test {
namespace {

// Opens a socket bound to ip:port and throws runtime_error with errno's text if the bind or listen
// fails; a colon in ip picks IPv6, and only SOCK_STREAM sockets are put in listening state.
int Listen(const char* ip, std::uint16_t port, int type) {
    const bool v6 = std::strchr(ip, ':') != nullptr;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, ip, &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a->sin_addr);
        length = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 1024) != 0)) {
        // errno still holds the failing bind or listen's error here, because the throw follows it
        // with no call in between.
        throw std::runtime_error(std::string("cannot serve on ") + ip + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

// Two-second receive and send timeouts, so that a silent peer stalls a send or recv for at most
// two seconds.
void SetTimeouts(int fd) {
    const timeval two{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &two, sizeof two);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &two, sizeof two);
}

// The port the socket is bound to, read back with getsockname for both families; Serve uses it to
// tell the upload listener from the download ones.
std::uint16_t PortOf(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    return storage.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// What a packet socket with PACKET_VNET_HDR puts before each packet (the
// virtio-net header; <linux/virtio_net.h> is not C++): the offload's kind (0
// for a single segment) and its segment size.
struct VnetHeader {
    // The fields are in the kernel's byte order, as ReadPacketSocket reads them; only gsoType and
    // segmentSize are used.
    std::uint8_t flags;
    std::uint8_t gsoType;
    std::uint16_t headerLength;
    std::uint16_t segmentSize;
    std::uint16_t checksumStart;
    std::uint16_t checksumOffset;
};
// The memcpy in ReadPacketSocket depends on this: a padded struct would shift the frame's start
// and misread every packet.
static_assert(sizeof(VnetHeader) == 10);

}  // namespace

// Every socket is opened before the server thread starts, so Serve sees tcp_ and udp_ complete and
// they never change afterwards; a failed Listen throws out of the constructor before any thread
// exists.
LabServices::LabServices(const InternetTopology& topo, bool ipv6) : topo_(topo) {
    using T = InternetTopology;
    NetnsLab::RunIn(topo.remote, [&] {
        tcp_.push_back(Listen(T::kRemoteIp, kDownloadPort, SOCK_STREAM));
        tcp_.push_back(Listen(T::kRemoteIp, kUploadPort, SOCK_STREAM));
        udp_.push_back(Listen(T::kRemoteIp, kEchoPort, SOCK_DGRAM));
        udp_.push_back(Listen(T::kRemoteIp, kChildEchoPort, SOCK_DGRAM));
        if (ipv6) {
            tcp_.push_back(Listen(T::kRemoteIp6, kDownload6Port, SOCK_STREAM));
        }
    });
    // The LAN namespace gets its own UDP echo so that traffic that never leaves the local network
    // can be told apart from traffic to the remote.
    NetnsLab::RunIn(topo.lan, [&] { udp_.push_back(Listen(T::kLanIp, kEchoPort, SOCK_DGRAM)); });
    server_ = std::thread([this] { Serve(); });
}

// The order matters: pending fetches finish first, then the poll loop stops, and only after
// server_ has joined can no new sink thread be added, so joining sinks_ under the lock sees them
// all before the sockets close.
LabServices::~LabServices() {
    WaitForFetches();
    stop_ = true;
    server_.join();
    {
        std::lock_guard lock(sinksLock_);
        for (std::thread& sink : sinks_) {
            sink.join();
        }
    }
    for (int fd : tcp_) {
        ::close(fd);
    }
    for (int fd : udp_) {
        ::close(fd);
    }
}

// One loop serves every socket: UDP datagrams are echoed inline, uploads are drained on threads of
// their own, and downloads are sent inline or on a thread depending on their size.
void LabServices::Serve() {
    std::vector<pollfd> fds;
    for (int fd : tcp_) {
        fds.push_back({fd, POLLIN, 0});
    }
    for (int fd : udp_) {
        fds.push_back({fd, POLLIN, 0});
    }
    char buffer[65536];
    while (!stop_) {
        // The 50 ms poll timeout bounds how long it takes the loop to notice stop_ when nothing
        // arrives.
        if (::poll(fds.data(), fds.size(), 50) <= 0) {
            continue;
        }
        for (const pollfd& p : fds) {
            if ((p.revents & POLLIN) == 0) {
                continue;
            }
            const bool tcp = std::find(tcp_.begin(), tcp_.end(), p.fd) != tcp_.end();
            if (!tcp) {
                sockaddr_storage from{};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(p.fd, buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                // The reply is always 200 bytes from the start of buffer, whatever the request's
                // size, so the echo's downstream size does not depend on what was sent.
                if (got > 0) {
                    ::sendto(p.fd, buffer, 200, 0, reinterpret_cast<sockaddr*>(&from), length);
                }
                continue;
            }
            const int c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                continue;
            }
            SetTimeouts(c);
            // Upload connections are drained on a thread of their own so that a long upload cannot
            // stall the poll loop.
            if (PortOf(p.fd) == kUploadPort) {
                // A sink reads to the end on its own, then closes.
                std::lock_guard lock(sinksLock_);
                sinks_.emplace_back([c] {
                    char chunk[65536];
                    while (::recv(c, chunk, sizeof chunk, 0) > 0) {
                    }
                    ::close(c);
                });
                continue;
            }
            // "GET\n" asks for 20 kB, "GET N\n" for N bytes (on a thread of its own).
            const ssize_t asked = ::recv(c, buffer, sizeof buffer - 1, 0);
            if (asked <= 0) {
                ::close(c);
                continue;
            }
            // Terminating the text lets strtoull stop at the end of what arrived.
            buffer[asked] = '\0';
            // The request's first four bytes are "GET " or "GET\n"; anything after them is the
            // size. For example "GET 100000\n" is 11 bytes, and strtoull reads 100000 from offset
            // 4; "GET\n" is exactly 4 bytes and gets kDownloadBytes.
            const std::size_t bytes =
                asked > 4 ? std::strtoull(buffer + 4, nullptr, 10) : kDownloadBytes;
            auto send = [c, bytes] {
                // The buffer is at most 64 KiB and is sent repeatedly; MSG_NOSIGNAL keeps a closed
                // peer from raising SIGPIPE, and the loop stops at the first failed send.
                std::vector<char> chunk(std::min<std::size_t>(bytes, 65536), 'd');
                std::size_t sent = 0;
                while (sent < bytes) {
                    const ssize_t n =
                        ::send(c, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
                    if (n <= 0) {
                        break;
                    }
                    sent += static_cast<std::size_t>(n);
                }
                ::close(c);
            };
            // Downloads up to kDownloadBytes are sent on the server thread, blocking it for at
            // most the send timeout per stall; larger ones get their own thread in sinks_ so the
            // destructor joins them.
            if (bytes > kDownloadBytes) {
                std::lock_guard lock(sinksLock_);
                sinks_.emplace_back(send);
            } else {
                send();
            }
        }
    }
}

// Starts a single background fetcher in the remote namespace that makes count plain "GET\n"
// downloads from the host's IPv4 address; WaitForFetches must join it before another call, since
// assigning to a joinable std::thread terminates.
void LabServices::FetchFromHost(std::uint16_t port, int count, double rate) {
    fetcher_ = std::thread([this, port, count, rate] {
        NetnsLab::RunIn(topo_.remote, [&] {
            sockaddr_in host{};
            host.sin_family = AF_INET;
            host.sin_port = htons(port);
            ::inet_pton(AF_INET, InternetTopology::kHostIp, &host.sin_addr);
            const auto start = std::chrono::steady_clock::now();
            char buffer[65536];
            for (int i = 0; i < count; ++i) {
                // Download i starts i/rate seconds after the first, measured from one start point
                // so lateness does not build up; with rate 10, download 3 starts 300000 µs in.
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(static_cast<long>(i * 1e6 / rate)));
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                SetTimeouts(fd);
                std::size_t got = 0;
                if (::connect(fd, reinterpret_cast<sockaddr*>(&host), sizeof host) == 0 &&
                    ::send(fd, "GET\n", 4, MSG_NOSIGNAL) == 4) {
                    ssize_t n;
                    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                        got += static_cast<std::size_t>(n);
                    }
                }
                // A fetch counts as failed unless it received exactly kDownloadBytes before the
                // peer closed or the two-second timeout struck.
                if (got != kDownloadBytes) {
                    ++fetchFailures_;
                }
                ::close(fd);
            }
        });
    });
}

// Returns the failure count once the fetcher has ended; when no fetcher runs it returns at once.
int LabServices::WaitForFetches() {
    if (fetcher_.joinable()) {
        fetcher_.join();
    }
    return fetchFailures_;
}

Witness::Witness(const std::string& ns, const std::string& device) {
    NetnsLab::RunIn(ns, [&] {
        char error[PCAP_ERRBUF_SIZE] = {};
        // The handle is created and activated inside the namespace, where the device name is
        // resolved; a 96-byte snapshot keeps only the headers Count reads.
        pcap_ = ::pcap_create(device.c_str(), error);
        if (pcap_ == nullptr) {
            throw std::runtime_error(error);
        }
        ::pcap_set_snaplen(pcap_, 96);
        ::pcap_set_immediate_mode(pcap_, 1);
        ::pcap_set_buffer_size(pcap_, 64 << 20);
        // Any nonzero result, warnings included, counts as failure.
        if (::pcap_activate(pcap_) != 0) {
            throw std::runtime_error(::pcap_geterr(pcap_));
        }
        ::pcap_setnonblock(pcap_, 1, error);
    });
    reader_ = std::thread([this] { ReadPcap(); });
}

// Sniffs through a raw packet socket instead of pcap; the virtio-net header each packet carries
// tells Count about segmentation-offloaded packets, which arrive as one oversized frame.
Witness::Witness(const std::string& ns, const std::string& device, OfTheHost) {
    NetnsLab::RunIn(ns, [&] {
        // Bound to the device before it takes any packet.
        packetSocket_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        const int on = 1, buffer = 64 << 20;
        // Only the headers are kept of each packet (a filter that accepts 128 bytes).
        sock_filter keepHeaders{BPF_RET | BPF_K, 0, 0, 128};
        // A one-instruction classic BPF program returning 128 keeps each packet's first 128 bytes,
        // so the socket buffer holds headers rather than whole payloads.
        const sock_fprog filter{1, &keepHeaders};
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(::if_nametoindex(device.c_str()));
        // A socket opened with protocol 0 receives nothing until bind names ETH_P_ALL, so the
        // header option, buffer size and filter already apply to the first packet taken.
        // SO_RCVBUFFORCE can exceed the system's buffer limit but needs CAP_NET_ADMIN.
        if (packetSocket_ < 0 ||
            ::setsockopt(packetSocket_, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0 ||
            ::setsockopt(packetSocket_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0 ||
            ::setsockopt(packetSocket_, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) !=
                0 ||
            at.sll_ifindex == 0 ||
            ::bind(packetSocket_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            throw std::runtime_error("cannot capture on " + device + ": " + std::strerror(errno));
        }
    });
    reader_ = std::thread([this] { ReadPacketSocket(); });
}

// Finish stops and joins the reader before the handle or socket it reads from is closed.
Witness::~Witness() {
    Finish();
    if (pcap_ != nullptr) {
        ::pcap_close(pcap_);
    }
    if (packetSocket_ >= 0) {
        ::close(packetSocket_);
    }
}

// Polls the pcap descriptor for 20 ms, then dispatches until nothing is left; the last take after
// stop_ drains what arrived before the stop.
void Witness::ReadPcap() {
    const int fd = ::pcap_get_selectable_fd(pcap_);
    auto take = [this] {
        // The handle is nonblocking, so dispatch returns 0 when the buffer is empty and ends the
        // inner loop; the callback gets this back through the user pointer.
        while (::pcap_dispatch(
                   pcap_, -1,
                   [](u_char* user, const pcap_pkthdr* header, const u_char* frame) {
                       reinterpret_cast<Witness*>(user)->Count(frame, header->caplen);
                   },
                   reinterpret_cast<u_char*>(this)) > 0) {
        }
    };
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
        take();
    }
    take();
}

// Reads from the packet socket in the same poll-and-drain rhythm as ReadPcap, removing the
// virtio-net header before Count sees the frame.
void Witness::ReadPacketSocket() {
    auto take = [this] {
        // 256 bytes hold the 10-byte header plus the 128 the filter keeps; longer packets are
        // truncated on receive.
        std::uint8_t packet[256];
        ssize_t got;
        while ((got = ::recv(packetSocket_, packet, sizeof packet, MSG_DONTWAIT)) > 0) {
            VnetHeader header{};
            // A read shorter than the header holds no frame and is skipped.
            if (static_cast<std::size_t>(got) < sizeof header) {
                continue;
            }
            std::memcpy(&header, packet, sizeof header);
            // The kernel gives its own byte order to a packet socket's reader.
            const std::uint16_t segmentSize = header.gsoType == 0 ? 0 : header.segmentSize;
            Count(packet + sizeof header, static_cast<std::size_t>(got) - sizeof header,
                  segmentSize);
        }
        // Only a real error counts as unreadable; EAGAIN just means the queue is empty.
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ++unreadable_;  // taken from the queue, but not told
        }
    };
    while (!stop_) {
        pollfd p{packetSocket_, POLLIN, 0};
        ::poll(&p, 1, 20);
        take();
    }
    take();
}

// The 200 ms pause lets packets still in flight reach the reader before it stops. Drop counts are
// read only here, after the reader has joined, and once only, because a second call finds reader_
// no longer joinable.
void Witness::Finish() {
    if (reader_.joinable()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop_ = true;
        reader_.join();
        if (pcap_ != nullptr) {
            pcap_stat stats{};
            if (::pcap_stats(pcap_, &stats) == 0) {
                dropped_ = stats.ps_drop;
            }
        } else {
            tpacket_stats stats{};
            socklen_t length = sizeof stats;
            if (::getsockopt(packetSocket_, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0) {
                dropped_ = stats.tp_drops;
            }
            // A packet that was taken from the queue but could not be read is counted as dropped
            // too, so the totals show that something was missed.
            dropped_ += unreadable_;
        }
    }
}

// Tallies one captured Ethernet frame: from-host and to-host bytes, internet bytes per family and
// direction, packets over 1500 bytes, and bytes per lab service port. Byte counts come from the IP
// length fields rather than from the captured length, so truncation by the snapshot or filter does
// not shrink them.
void Witness::Count(const std::uint8_t* frame, std::size_t length, std::uint16_t segmentSize) {
    static const std::set<std::uint16_t> kServices = {kDownloadPort,  kDownload6Port, kEchoPort,
                                                      kChildEchoPort, kHostServePort, kUploadPort};
    // An Ethernet header plus the minimum IPv4 header; anything shorter is ignored.
    if (length < 14 + 20) {
        return;
    }
    const std::uint8_t* ip = frame + 14;  // Ethernet (veth)
    std::uint64_t bytes = 0;
    std::uint32_t ipHeader = 0;
    bool fromHost = false, toHost = false, withRemote = false;
    std::uint8_t protocol = 0;
    const std::uint8_t* ports = nullptr;
    if ((ip[0] >> 4) == 4) {
        in_addr host{};
        ::inet_pton(AF_INET, InternetTopology::kHostIp, &host);
        in_addr remote{};
        ::inet_pton(AF_INET, InternetTopology::kRemoteIp, &remote);
        // IPv4 total length includes the IP header; the other end is the destination when the host
        // sent the packet and the source otherwise.
        bytes = static_cast<std::uint64_t>(ip[2] << 8 | ip[3]);
        fromHost = std::memcmp(ip + 12, &host, 4) == 0;
        toHost = std::memcmp(ip + 16, &host, 4) == 0;
        withRemote = std::memcmp(ip + (fromHost ? 16 : 12), &remote, 4) == 0;
        protocol = ip[9];
        ipHeader = (ip[0] & 0x0fu) * 4;
    } else if ((ip[0] >> 4) == 6 && length >= 14 + 44) {
        in6_addr host{};
        ::inet_pton(AF_INET6, InternetTopology::kHostIp6, &host);
        in6_addr remote{};
        ::inet_pton(AF_INET6, InternetTopology::kRemoteIp6, &remote);
        // IPv6's payload length excludes the fixed 40-byte header, so it is added back. The
        // next-header byte is taken as the protocol, and extension headers are not followed.
        bytes = 40u + static_cast<std::uint64_t>(ip[4] << 8 | ip[5]);
        fromHost = std::memcmp(ip + 8, &host, 16) == 0;
        toHost = std::memcmp(ip + 24, &host, 16) == 0;
        withRemote = std::memcmp(ip + (fromHost ? 24 : 8), &remote, 16) == 0;
        protocol = ip[6];
        ipHeader = 40;
    }
    // On the host's link also what it exchanges with its neighbours passes.
    if ((!fromHost && !toHost) || (packetSocket_ >= 0 && !withRemote)) {
        // A frame that is neither IPv4 nor IPv6 leaves both flags false and ends here.
        return;
    }
    ports = ip + ipHeader;
    // More than 1500 bytes is more than one standard Ethernet frame, so it can only be an offload
    // aggregate; these are counted per direction.
    if (bytes > 1500) {
        ++(fromHost ? longerFromHost_ : longerToHost_);
    }
    if (segmentSize != 0) {
        // Each segment but the first carries the headers again.
        std::uint32_t headers = 0;
        // The TCP data offset sits in byte 12 of the TCP header; it is read only when that byte
        // was captured.
        if (protocol == IPPROTO_TCP && ports + 13 <= frame + length) {
            headers = ipHeader + (ports[12] >> 4) * 4u;
        } else if (protocol == IPPROTO_UDP) {
            headers = ipHeader + 8;
        }
        if (headers != 0 && bytes > headers) {
            // Each extra segment repeats the headers, so the payload is split by segmentSize with
            // the count rounded up. For example, with 52 header bytes and 4000 payload bytes at a
            // segment size of 1448, (4000+1447)/1448 gives 3 segments, and bytes grows by 2×52 to
            // 4156.
            const std::uint64_t segments = (bytes - headers + segmentSize - 1) / segmentSize;
            bytes += (segments - 1) * headers;
        }
    }
    (fromHost ? fromHost_ : toHost_) += bytes;
    const bool ipv6 = (ip[0] >> 4) == 6;
    // The peer's first bytes against the host's subnet (/24) or link (/64);
    // IPv6 multicast and link-local peers are the link's.
    const std::uint8_t* peer =
        ipv6 ? (fromHost ? ip + 24 : ip + 8) : (fromHost ? ip + 16 : ip + 12);
    const std::uint8_t* self =
        ipv6 ? (fromHost ? ip + 8 : ip + 24) : (fromHost ? ip + 12 : ip + 16);
    // Link-local means multicast (ff00::/8) or fe80::/10, where the top two bits of the second
    // byte are 10.
    const bool linkOnly =
        ipv6 && (peer[0] == 0xff || (peer[0] == 0xfe && (peer[1] & 0xc0) == 0x80));
    // Internet traffic is a peer outside the host's own /24 (first 3 bytes) or /64 (first 8
    // bytes). internet_ indexes run 0 = IPv4 to host, 1 = IPv4 from host, 2 = IPv6 to host, 3 =
    // IPv6 from host.
    if (std::memcmp(peer, self, ipv6 ? 8 : 3) != 0 && !linkOnly) {
        internet_[(ipv6 ? 2 : 0) + (fromHost ? 1 : 0)] += bytes;
    }
    if ((protocol == IPPROTO_TCP || protocol == IPPROTO_UDP) && ports + 4 <= frame + length) {
        const std::uint16_t source = static_cast<std::uint16_t>(ports[0] << 8 | ports[1]);
        const std::uint16_t destination = static_cast<std::uint16_t>(ports[2] << 8 | ports[3]);
        // The source port wins when both ports are lab services. Each entry's first member counts
        // bytes to the host and its second bytes from the host.
        const std::uint16_t service = kServices.count(source) != 0        ? source
                                      : kServices.count(destination) != 0 ? destination
                                                                          : 0;
        if (service != 0) {
            (fromHost ? services_[service].second : services_[service].first) += bytes;
        }
    }
}

// A port with no traffic has no entry and reads as 0 in all three getters.
std::uint64_t Witness::Service(std::uint16_t port) const {
    return ServiceToHost(port) + ServiceFromHost(port);
}

std::uint64_t Witness::ServiceToHost(std::uint16_t port) const {
    const auto it = services_.find(port);
    return it == services_.end() ? 0 : it->second.first;
}

std::uint64_t Witness::ServiceFromHost(std::uint16_t port) const {
    const auto it = services_.find(port);
    return it == services_.end() ? 0 : it->second.second;
}

std::vector<std::string> TickLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 only tests the prefix, so only lines that begin with {"tick": are
        // kept.
        if (line.rfind("{\"tick\":", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Parses one tick line; it returns nullopt when down_total and up_total are absent, while
// processes, unattributed bytes and the attribution fields are optional and left at their
// defaults.
std::optional<TickReading> ReadTick(const std::string& line) {
    TickReading tick;
    const std::regex process(
        R"re(\{"name":"([^"]*)","send_bytes":([0-9]+),"recv_bytes":([0-9]+))re");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), process);
         it != std::sregex_iterator(); ++it) {
        // Every process object in the line is collected; a name that appears twice keeps its last
        // figures.
        tick.processes[(*it)[1]] = {std::stoull((*it)[2]), std::stoull((*it)[3])};
    }
    std::smatch m;
    if (!std::regex_search(line, m,
                           std::regex(R"re("down_total":([0-9]+),"up_total":([0-9]+))re"))) {
        return std::nullopt;
    }
    tick.downTotal = std::stoull(m[1]);
    tick.upTotal = std::stoull(m[2]);
    if (std::regex_search(
            line, m,
            std::regex(R"re("unattributed":\{"send_bytes":([0-9]+),"recv_bytes":([0-9]+))re"))) {
        tick.unattributedSend = std::stoull(m[1]);
        tick.unattributedRecv = std::stoull(m[2]);
    }
    if (std::regex_search(line, m, std::regex(R"re("attribution":"([a-z]+)")re"))) {
        tick.attribution = m[1];
    }
    // The reason is captured as raw JSON text, escapes included: the text the "loader" is missing
    // comes back with its backslashes before the quotes.
    if (std::regex_search(line, m, std::regex(R"re("attribution_reason":"((?:[^"\\]|\\.)*)")re"))) {
        tick.attributionReason = m[1];
    }
    return tick;
}

// Takes the first summary object whose down_total and up_total immediately follow "summary":true;
// on false, down and up are left untouched.
bool ReadSummary(const std::string& output, std::uint64_t& down, std::uint64_t& up) {
    std::smatch m;
    if (!std::regex_search(
            output, m,
            std::regex(R"re("summary":true,"down_total":([0-9]+),"up_total":([0-9]+))re"))) {
        return false;
    }
    down = std::stoull(m[1]);
    up = std::stoull(m[2]);
    return true;
}

// An empty result means the kernel tests can run; otherwise it is the reason to skip, found by
// actually loading the owner programs into a local set of descriptors.
std::string KernelCountingSkipReason() {
    if (::geteuid() != 0) {
        return "not root: only root loads kernel programs here";
    }
    linux_os::OwnerDescriptors fds;
    std::string reason;
    if (!linux_os::LoadOwnerPrograms(fds, true, reason)) {
        return "the kernel cannot count traffic per owner here: " + reason;
    }
    return {};
}

void KernelOwnersLabTest::SetUp() {
    CliLabTest::SetUp();
    // A skip set by the base SetUp must end this one too, or the checks below would run on a lab
    // that does not exist.
    if (IsSkipped()) {
        return;
    }
    if (const std::string why = KernelCountingSkipReason(); !why.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    // ipv6_ records whether the lab has IPv6; tests read it rather than being skipped when it is
    // false.
    ipv6_ = lab_->AddIpv6(topo_);
    // The host sends with segmentation offload and receives through receive
    // offload (which a veth does only for single segments: the router hands
    // it those); the router and the remote put single segments on the
    // remote's link.
    lab_->Exec(topo_.host, {"ethtool", "-K", topo_.hostIf, "tso", "on", "gso", "on", "gro", "on"});
    // Offloads are off on the router's two links and the remote's device, so the remote link
    // carries only single segments.
    for (const auto& [ns, dev] : {std::pair{topo_.router, std::string("tvrh")},
                                  {topo_.router, std::string("tvrw")},
                                  {topo_.remote, std::string("tvw0")}}) {
        lab_->Exec(ns, {"ethtool", "-K", dev, "tso", "off", "gso", "off", "gro", "off"});
    }
    ::chmod(home_.Path().c_str(), 0755);
}

// Copies the tv_traffic helper into the home directory under name, made executable and overwriting
// any earlier copy, so processes started from it carry name as their executable.
std::string KernelOwnersLabTest::Program(const std::string& name) {
    const std::string path = (home_.Path() / name).string();
    std::filesystem::copy_file(std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_traffic", path,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace tv::test
