// tallyvane-cli in network namespaces whose network changes under it, and
// with IPv6 beside IPv4: real capture, real routes, exact bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/cli_lab_test.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::InternetTopology;
using test::NetnsLab;

// The number after "key": in the last line of text holding it; -1 when absent.
long long LastField(const std::string& text, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const auto at = text.rfind(tag);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + tag.size()));
}

// The ASCII of a UTF-16LE log file (the program's logs are UTF-16LE).
std::string AsciiOfLog(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (f == nullptr) {
        return text;
    }
    int low;
    while ((low = std::fgetc(f)) != EOF) {
        const int high = std::fgetc(f);
        if (high == 0 && low > 0 && low < 128) {
            text.push_back(static_cast<char>(low));
        }
    }
    std::fclose(f);
    return text;
}

// Counts the IPv6 bytes (header plus payload) to and from one address as an
// independent witness: libpcap itself, opened in a namespace on one
// interface, read to its end after the traffic.
class Ipv6Witness {
  public:
    Ipv6Witness(const std::string& ns, const std::string& device, const std::string& address) {
        NetnsLab::RunIn(ns, [&] {
            char error[PCAP_ERRBUF_SIZE] = {};
            pcap_ = ::pcap_create(device.c_str(), error);
            ASSERT_NE(pcap_, nullptr) << error;
            ::pcap_set_snaplen(pcap_, 128);
            ::pcap_set_immediate_mode(pcap_, 1);
            ::pcap_set_buffer_size(pcap_, 16 << 20);
            ASSERT_EQ(::pcap_activate(pcap_), 0) << ::pcap_geterr(pcap_);
            bpf_program program{};
            const std::string filter = "ip6 and host " + address;
            ASSERT_EQ(::pcap_compile(pcap_, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN), 0);
            ::pcap_setfilter(pcap_, &program);
            ::pcap_freecode(&program);
            ::pcap_setnonblock(pcap_, 1, error);
            ASSERT_EQ(::inet_pton(AF_INET6, address.c_str(), address_), 1);
        });
    }
    ~Ipv6Witness() {
        if (pcap_ != nullptr) {
            ::pcap_close(pcap_);
        }
    }
    // Reads what was captured; the bytes sent by and to the address.
    void Read(std::uint64_t& fromAddress, std::uint64_t& toAddress) {
        while (::pcap_dispatch(pcap_, -1, &Ipv6Witness::OnFrame, reinterpret_cast<u_char*>(this)) >
               0) {
        }
        fromAddress = from_;
        toAddress = to_;
    }

  private:
    static void OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* frame) {
        auto* self = reinterpret_cast<Ipv6Witness*>(user);
        if (header->caplen < 14 + 40) {
            return;
        }
        const u_char* ip = frame + 14;  // Ethernet (veth)
        const std::uint64_t bytes = 40u + (ip[4] << 8 | ip[5]);
        if (std::memcmp(ip + 8, self->address_, 16) == 0) {
            self->from_ += bytes;
        } else {
            self->to_ += bytes;
        }
    }

    pcap_t* pcap_ = nullptr;
    unsigned char address_[16] = {};
    std::uint64_t from_ = 0;
    std::uint64_t to_ = 0;
};

class FollowNetnsTest : public test::CliLabTest {
  protected:
    // Sends count datagrams from the host without binding an address: the
    // route of the moment chooses the uplink and the source. True when all
    // arrived at sink.
    bool SendUnbound(const char* to, std::uint16_t port, int sink, int count, std::size_t payload) {
        NetnsLab::RunIn(topo_.host, [&] { test::SendUdp("", to, port, count, payload); });
        return test::ReceiveUdp(sink, count, 3000) == count;
    }
    // A move of the default route from the host's uplink to tvh1 while the
    // meter runs: 30 datagrams of 1,000 bytes to to:port, then a one-second
    // stream of 500-byte ones at 2,000 a second with `move` made 400 ms into
    // it, then, once the meter watches tvh1, 20 more; then the meter stops.
    // streamedReceived: the stream's datagrams that reached sink.
    void MoveDuringAStream(const char* to, std::uint16_t port, int sink,
                           const std::function<void()>& move, int& streamedReceived,
                           test::ProcessResult& result) {
        auto meter = StartMeter(topo_.host, {"--json", "--interval", "1000"});
        ASSERT_TRUE(meter);
        ASSERT_TRUE(meter->WaitForText("Monitoring interface " + topo_.hostIf));
        ASSERT_TRUE(SendUnbound(to, port, sink, 30, 1000));
        std::uint64_t streamed = 0;
        std::thread streamer([&] {
            NetnsLab::RunIn(topo_.host,
                            [&] { streamed = test::SendUdpPaced("", to, port, 2000, 1.0, 500); });
        });
        std::this_thread::sleep_for(400ms);
        move();
        streamer.join();
        streamedReceived = test::ReceiveUdp(sink, static_cast<int>(streamed), 3000);
        ASSERT_TRUE(meter->WaitForText("Monitoring interface tvh1", false, 5000))
            << "the meter did not follow the route";
        ASSERT_TRUE(SendUnbound(to, port, sink, 20, 1000));
        result = StopAfterATick(*meter);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
    // Sends count datagrams from the host's address `from` to the remote's
    // port 9000, where sink is bound; true when all arrived.
    bool SendToRemote(const char* from, int sink, int count, std::size_t payload) {
        NetnsLab::RunIn(topo_.host, [&] {
            test::SendUdp(from, InternetTopology::kRemoteIp, 9000, count, payload);
        });
        return test::ReceiveUdp(sink, count, 3000) == count;
    }
    // The IPv4 datagrams the host namespace dropped because it did not have
    // the address they were sent to (the kernel's InAddrErrors).
    long long HostAddressErrors() {
        long long errors = -1;
        NetnsLab::RunIn(topo_.host, [&] {
            std::ifstream snmp("/proc/thread-self/net/snmp");
            std::string names, values;
            while (std::getline(snmp, names) && std::getline(snmp, values)) {
                if (names.rfind("Ip:", 0) != 0) {
                    continue;
                }
                std::istringstream n(names), v(values);
                std::string name, value;
                while (n >> name && v >> value) {
                    if (name == "InAddrErrors") {
                        errors = std::stoll(value);
                    }
                }
            }
        });
        return errors;
    }
    // Turns segmentation offloads off along the host's path, so that every
    // hop sees the same TCP segments (the witness counts them at the remote).
    void PlainSegments() {
        for (const auto& [ns, dev] : {std::pair{topo_.host, topo_.hostIf},
                                      {topo_.router, std::string("tvrh")},
                                      {topo_.router, std::string("tvrw")},
                                      {topo_.remote, std::string("tvw0")}}) {
            lab_->Exec(ns, {"ethtool", "-K", dev, "tso", "off", "gso", "off", "gro", "off"});
        }
    }
};

// IPv4 and IPv6 side by side: UDP both ways in each family, a TCP exchange
// over IPv6, and traffic with the LAN peer in each family that never counts.
TEST_F(FollowNetnsTest, EachFamilyIsCountedExactlyAndTheLinkNever) {
    if (!lab_->AddIpv6(topo_)) {
        GTEST_SKIP() << "skipped: this kernel has no IPv6";
    }
    PlainSegments();
    using T = InternetTopology;
    int remote6 = -1, lan6 = -1, host6 = -1, listener = -1;
    NetnsLab::RunIn(topo_.remote, [&] {
        remote6 = test::BindUdp(T::kRemoteIp6, 9000);
        listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(9100);
        ::inet_pton(AF_INET6, T::kRemoteIp6, &a.sin6_addr);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
    });
    NetnsLab::RunIn(topo_.lan, [&] { lan6 = test::BindUdp(T::kLanIp6, 9000); });
    NetnsLab::RunIn(topo_.host, [&] { host6 = test::BindUdp(T::kHostIp6, 9001); });
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready());
    // Neighbour discovery before the meter starts.
    NetnsLab::RunIn(topo_.host, [&] {
        test::SendUdp(T::kHostIp6, T::kRemoteIp6, 9000, 1, 1);
        test::SendUdp(T::kHostIp6, T::kLanIp6, 9000, 1, 1);
    });
    NetnsLab::RunIn(topo_.remote, [&] { test::SendUdp(T::kRemoteIp6, T::kHostIp6, 9001, 1, 1); });
    ASSERT_EQ(test::ReceiveUdp(remote6, 1, 3000), 1);
    ASSERT_EQ(test::ReceiveUdp(lan6, 1, 3000), 1);
    ASSERT_EQ(test::ReceiveUdp(host6, 1, 3000), 1);

    Ipv6Witness witness(topo_.remote, "tvw0", T::kHostIp6);
    auto meter = StartMeter(topo_.host, {"--json", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Monitoring interface")) << "the meter did not start";

    // IPv4: 20 up, 10 down, 30 to the LAN. IPv6: 40 up, 25 down, 30 to the LAN.
    ASSERT_TRUE(paths.Exchange(20, 1000, 30, 500, 10, 700));
    NetnsLab::RunIn(topo_.host, [&] {
        test::SendUdp(T::kHostIp6, T::kRemoteIp6, 9000, 40, 1200);
        test::SendUdp(T::kHostIp6, T::kLanIp6, 9000, 30, 800);
    });
    NetnsLab::RunIn(topo_.remote,
                    [&] { test::SendUdp(T::kRemoteIp6, T::kHostIp6, 9001, 25, 900); });
    EXPECT_EQ(test::ReceiveUdp(remote6, 40, 3000), 40);
    EXPECT_EQ(test::ReceiveUdp(lan6, 30, 3000), 30);
    EXPECT_EQ(test::ReceiveUdp(host6, 25, 3000), 25);

    // TCP over IPv6: 200 kB up, 50 kB back, closed by both.
    std::thread server([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(65536);
        std::size_t got = 0;
        ssize_t n;
        while (got < 200000 && (n = ::recv(c, buffer.data(), buffer.size(), 0)) > 0) {
            got += static_cast<std::size_t>(n);
        }
        const std::string reply(50000, 'r');
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        while (::recv(c, buffer.data(), buffer.size(), 0) > 0) {
        }
        ::close(c);
    });
    NetnsLab::RunIn(topo_.host, [&] {
        const int c = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(9100);
        ::inet_pton(AF_INET6, T::kRemoteIp6, &a.sin6_addr);
        ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string data(200000, 'u');
        ASSERT_EQ(::send(c, data.data(), data.size(), MSG_NOSIGNAL), 200000);
        std::vector<char> buffer(65536);
        std::size_t got = 0;
        ssize_t n;
        while ((n = ::recv(c, buffer.data(), buffer.size(), 0)) > 0) {
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(got, 50000u);
        ::close(c);
    });
    server.join();
    std::this_thread::sleep_for(1500ms);  // the last ACKs and FINs, then a tick
    meter->Signal(SIGINT);
    const test::ProcessResult r = meter->Wait(10000);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    for (int fd : {remote6, lan6, host6, listener}) {
        ::close(fd);
    }

    std::uint64_t witnessUp = 0, witnessDown = 0;
    witness.Read(witnessUp, witnessDown);
    // The witness saw the UDP as sent, and the TCP besides.
    EXPECT_GT(witnessUp, 40 * test::Udp6IpBytes(1200) + 200000);
    EXPECT_GT(witnessDown, 25 * test::Udp6IpBytes(900) + 50000);
    EXPECT_EQ(LastField(r.output, "up_total_ipv6"), static_cast<long long>(witnessUp));
    EXPECT_EQ(LastField(r.output, "down_total_ipv6"), static_cast<long long>(witnessDown));
    EXPECT_EQ(LastField(r.output, "up_total_ipv4"), 20 * 1028);
    EXPECT_EQ(LastField(r.output, "down_total_ipv4"), 10 * 728);
    EXPECT_EQ(LastField(r.output, "up_total"), static_cast<long long>(20 * 1028 + witnessUp));
    EXPECT_NE(r.output.find("\"ipv6_addresses\":[\"2001:db8:1::2\"]"), std::string::npos);
    EXPECT_NE(r.errors.find("IPv6 2001:db8:1::2"), std::string::npos) << r.errors;
}

// Two uplinks to the same router; the default route moves from the first to
// the second while the meter runs, in the middle of a steady stream.
TEST_F(FollowNetnsTest, TheMeterFollowsTheDefaultRouteToAnotherUplink) {
    // A second link between host and router: 198.51.100.0/24 is split so
    // each uplink has a subnet of its own.
    lab_->Ip(topo_.host, {"addr", "flush", "dev", topo_.hostIf});
    lab_->Ip(topo_.host, {"addr", "add", "198.51.100.2/25", "dev", topo_.hostIf});
    lab_->Ip(topo_.host, {"route", "add", "default", "via", "198.51.100.1"});
    lab_->Ip(topo_.router, {"addr", "flush", "dev", "tvbr"});
    lab_->Ip(topo_.router, {"addr", "add", "198.51.100.1/25", "dev", "tvbr"});
    lab_->Ip(topo_.host, {"link", "add", "tvh1", "type", "veth", "peer", "name", "tvrh1", "netns",
                          topo_.router});
    lab_->Ip(topo_.router, {"addr", "add", "198.51.100.129/25", "dev", "tvrh1"});
    lab_->Ip(topo_.router, {"link", "set", "tvrh1", "up"});
    lab_->Ip(topo_.host, {"addr", "add", "198.51.100.130/25", "dev", "tvh1"});
    lab_->Ip(topo_.host, {"link", "set", "tvh1", "up"});

    const int sink = [&] {
        int fd = -1;
        NetnsLab::RunIn(topo_.remote,
                        [&] { fd = test::BindUdp(InternetTopology::kRemoteIp, 9000); });
        return fd;
    }();
    ASSERT_TRUE(SendUnbound(InternetTopology::kRemoteIp, 9000, sink, 1, 1000));
    NetnsLab::RunIn(topo_.host, [&] {  // the second uplink's neighbour, resolved ahead
        test::SendUdp("198.51.100.130", "198.51.100.129", 9, 1, 1);
    });

    int streamedReceived = 0;
    test::ProcessResult r;
    ASSERT_NO_FATAL_FAILURE(MoveDuringAStream(
        InternetTopology::kRemoteIp, 9000, sink,
        [&] {
            lab_->Ip(topo_.host, {"route", "replace", "default", "via", "198.51.100.129"});
        },
        streamedReceived, r));
    EXPECT_NE(r.errors.find("Monitoring interface tvh1, address 198.51.100.130"), std::string::npos)
        << r.errors;
    ::close(sink);

    // Before, across and after the move: every byte once. The second uplink's
    // capture was kept ready, so what took the new way before the move counts.
    const long long counted = LastField(r.output, "up_total");
    const long long exact = (30 + 20) * 1028;
    const long long stream = static_cast<long long>(streamedReceived) * 528;
    EXPECT_EQ(counted, exact + stream)
        << (counted > exact + stream ? "bytes were counted twice" : "bytes were missed");
    const long long missed = exact + stream - counted;

    const std::string log = AsciiOfLog(home_.Path() / "log1.txt");
    std::smatch moved;
    ASSERT_TRUE(std::regex_search(
        log, moved,
        std::regex(R"(monitoring tvh1 \(198\.51\.100\.130\) instead of )" + topo_.hostIf +
                   R"( \(198\.51\.100\.2\) \(moved in (\d+) ms\))")))
        << log;
    std::printf("the capture moved in %s ms; %lld of %lld streamed bytes were missed\n",
                moved[1].str().c_str(), missed, stream);
    RecordProperty("move_ms", moved[1].str());
    RecordProperty("missed_bytes", std::to_string(missed));
}

// The same move over IPv6 alone: no IPv4 gateway, so the IPv6 default route
// decides which uplink faces the Internet, and it moves in the middle of an
// IPv6 stream.
TEST_F(FollowNetnsTest, TheMeterFollowsTheIpv6DefaultRouteToAnotherUplink) {
    using T = InternetTopology;
    if (!lab_->AddIpv6(topo_)) {
        GTEST_SKIP() << "skipped: the kernel has no IPv6 in network namespaces";
    }
    lab_->Ip(topo_.host, {"route", "del", "default"});
    lab_->Ip(topo_.host, {"link", "add", "tvh1", "type", "veth", "peer", "name", "tvrh1", "netns",
                          topo_.router});
    for (const auto& [ns, dev, address] :
         {std::tuple{topo_.router, std::string("tvrh1"), std::string("2001:db8:3::1/64")},
          {topo_.host, std::string("tvh1"), std::string("2001:db8:3::2/64")}}) {
        lab_->Exec(ns, {"sysctl", "-q", "-w", "net.ipv6.conf." + dev + ".disable_ipv6=0"});
        lab_->Ip(ns, {"-6", "addr", "add", address, "dev", dev, "nodad"});
        lab_->Ip(ns, {"link", "set", dev, "up"});
    }
    int sink = -1;
    NetnsLab::RunIn(topo_.remote, [&] { sink = test::BindUdp(T::kRemoteIp6, 9100); });
    ASSERT_TRUE(SendUnbound(T::kRemoteIp6, 9100, sink, 1, 1000))
        << "the namespaces do not pass IPv6 UDP";
    NetnsLab::RunIn(topo_.host, [&] {  // the second uplink's neighbour, resolved ahead
        test::SendUdp("2001:db8:3::2", "2001:db8:3::1", 9, 1, 1);
    });

    int streamedReceived = 0;
    test::ProcessResult r;
    ASSERT_NO_FATAL_FAILURE(MoveDuringAStream(
        T::kRemoteIp6, 9100, sink,
        [&] {
            lab_->Ip(topo_.host, {"-6", "route", "replace", "default", "via", "2001:db8:3::1"});
        },
        streamedReceived, r));
    ::close(sink);

    const long long exact = (30 + 20) * static_cast<long long>(test::Udp6IpBytes(1000)) +
                            streamedReceived * static_cast<long long>(test::Udp6IpBytes(500));
    EXPECT_EQ(LastField(r.output, "up_total_ipv6"), exact);
    EXPECT_EQ(LastField(r.output, "up_total"), exact);
    EXPECT_NE(r.errors.find("IPv6 2001:db8:3::2"), std::string::npos) << r.errors;
}

// A namespace whose uplink has no address yet: the meter waits and says so,
// then measures by itself once the address and the route come.
TEST_F(FollowNetnsTest, MeasuringStartsByItselfWhenTheNetworkAppears) {
    lab_->Ip(topo_.host, {"addr", "flush", "dev", topo_.hostIf});
    auto meter = StartMeter(topo_.host, {"--json", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("No Internet-facing network interface"));
    ASSERT_TRUE(meter->WaitForText("\"state\":\"no_interface\"", true, 5000));

    lab_->Ip(topo_.host, {"addr", "add", "198.51.100.2/24", "dev", topo_.hostIf});
    lab_->Ip(topo_.host, {"route", "add", "default", "via", InternetTopology::kGatewayIp});
    ASSERT_TRUE(meter->WaitForText(
        "Monitoring interface " + topo_.hostIf + ", address 198.51.100.2, mask 255.255.255.0",
        false, 5000));
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready());
    ASSERT_TRUE(paths.Exchange(15, 600, 10, 600, 12, 400));
    ASSERT_TRUE(meter->WaitForText("\"state\":\"capturing\"", true, 5000));
    const test::ProcessResult r = StopAfterATick(*meter);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    // The paths' own first datagrams (one each way) count too.
    EXPECT_EQ(LastField(r.output, "up_total"), 15 * 628 + 29);
    EXPECT_EQ(LastField(r.output, "down_total"), 12 * 428 + 29);
}

// A link that goes down (its routes go with it) and comes up again, then a
// new address on it, as a DHCP server hands out on renewal: the meter waits,
// follows each change, and counts exactly what came after. Its capture stays
// on the link that is down, and costs nothing there.
TEST_F(FollowNetnsTest, ALinkDownAndUpAndARenewedAddressAreFollowed) {
    auto meter = StartMeter(topo_.host, {"--json", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Monitoring interface " + topo_.hostIf));

    lab_->Ip(topo_.host, {"link", "set", topo_.hostIf, "down"});
    ASSERT_TRUE(meter->WaitForText("\"state\":\"no_interface\"", true, 5000))
        << "the meter did not notice the link going down";
    const double cpuBeforeDown = meter->CpuSecondsSoFar();
    std::this_thread::sleep_for(2s);
    // A wait that the link's error kept ending would spin through the two
    // seconds down (a second of processor time a second).
    EXPECT_LT(meter->CpuSecondsSoFar() - cpuBeforeDown, 1.0)
        << "the meter spun while the link was down";
    lab_->Ip(topo_.host, {"link", "set", topo_.hostIf, "up"});
    lab_->Ip(topo_.host, {"route", "add", "default", "via", InternetTopology::kGatewayIp});
    ASSERT_TRUE(meter->WaitForText("\"state\":\"capturing\"", true, 5000));

    // Renewal to another address in the same subnet: the old one goes (its
    // routes with it), the new one comes with its route.
    lab_->Ip(topo_.host, {"addr", "del", "198.51.100.2/24", "dev", topo_.hostIf});
    lab_->Ip(topo_.host, {"addr", "add", "198.51.100.3/24", "dev", topo_.hostIf});
    lab_->Ip(topo_.host, {"route", "add", "default", "via", InternetTopology::kGatewayIp});
    ASSERT_TRUE(meter->WaitForText(
        "Monitoring interface " + topo_.hostIf + ", address 198.51.100.3, mask 255.255.255.0",
        false, 5000))
        << "the meter did not follow the new address";
    int sink = -1;
    NetnsLab::RunIn(topo_.remote, [&] { sink = test::BindUdp(InternetTopology::kRemoteIp, 9000); });
    EXPECT_TRUE(SendToRemote("198.51.100.3", sink, 25, 700));
    ::close(sink);
    const test::ProcessResult r = StopAfterATick(*meter);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(LastField(r.output, "up_total"), 25 * 728);
    EXPECT_EQ(LastField(r.output, "down_total"), 0);
}

// The uplink's address deleted and added again 30 times while the Internet
// sends the host 1,000 datagrams a second. Every datagram that reached the
// uplink counts once: those the host took, and the few that came in the
// moment it had no address (it drops them; they crossed the link all the same).
TEST_F(FollowNetnsTest, ThirtyAddressChangesUnderLoadLoseNoByte) {
    using T = InternetTopology;
    constexpr std::size_t kPayload = 472;  // 500 IP bytes a datagram
    constexpr int kChanges = 30;
    // A host, not a router: what comes for an address it lacks is dropped
    // and counted as such.
    lab_->Exec(topo_.host, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=0"});
    int sink = -1;
    NetnsLab::RunIn(topo_.host, [&] { sink = test::BindUdp("0.0.0.0", 9001); });
    NetnsLab::RunIn(topo_.remote, [&] { test::SendUdp(T::kRemoteIp, T::kHostIp, 9001, 1, 1); });
    ASSERT_EQ(test::ReceiveUdp(sink, 1, 3000), 1) << "the namespaces do not pass UDP";

    auto meter = StartMeter(topo_.host, {"--json", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Monitoring interface " + topo_.hostIf));
    const long long addressErrorsBefore = HostAddressErrors();
    ASSERT_GE(addressErrorsBefore, 0) << "the kernel does not count InAddrErrors";

    int received = 0;
    std::thread receiver([&] { received = test::ReceiveUdp(sink, 1 << 20, 5000); });
    std::uint64_t sent = 0;
    std::thread sender([&] {
        NetnsLab::RunIn(topo_.remote, [&] {
            sent = test::SendUdpPaced(T::kRemoteIp, T::kHostIp, 9001, 1000, 3.5, kPayload);
        });
    });
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < kChanges; ++i) {
        lab_->Ip(topo_.host, {"addr", "del", "198.51.100.2/24", "dev", topo_.hostIf});
        lab_->Ip(topo_.host, {"addr", "add", "198.51.100.2/24", "dev", topo_.hostIf});
        lab_->Ip(topo_.host, {"route", "add", "default", "via", T::kGatewayIp});
        std::this_thread::sleep_for(40ms);
    }
    sender.join();
    receiver.join();
    ::close(sink);
    const long long dropped = HostAddressErrors() - addressErrorsBefore;
    const test::ProcessResult r = StopAfterATick(*meter);
    ASSERT_EQ(r.exitCode, 0) << r.errors;

    const long long datagram = static_cast<long long>(test::UdpIpBytes(kPayload));
    const long long counted = LastField(r.output, "down_total_ipv4");
    std::printf("sent %llu, the host took %d and dropped %lld without an address; counted %lld\n",
                static_cast<unsigned long long>(sent), received, dropped, counted / datagram);
    EXPECT_EQ(counted, (received + dropped) * datagram)
        << (counted > (received + dropped) * datagram ? "bytes were counted twice"
                                                      : "bytes were missed");
    EXPECT_EQ(LastField(r.output, "up_total_ipv4"), 0);

    // How long each change took the meter, from its notice to counting again.
    const std::string log = AsciiOfLog(home_.Path() / "log1.txt");
    const std::regex moved(R"(\(moved in (\d+) ms\))");
    std::vector<long long> ms;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), moved);
         it != std::sregex_iterator(); ++it) {
        ms.push_back(std::stoll((*it)[1].str()));
    }
    ASSERT_FALSE(ms.empty()) << log;
    std::sort(ms.begin(), ms.end());
    std::printf("%zu moves: median %lld ms, slowest %lld ms\n", ms.size(), ms[ms.size() / 2],
                ms.back());
    RecordProperty("move_ms_median", std::to_string(ms[ms.size() / 2]));
    RecordProperty("move_ms_max", std::to_string(ms.back()));
}

// A suspend as the meter lives it: frozen while the network changes (a
// renewed address and a storm of other changes, more than the kernel keeps
// for a reader that is away), then woken. The meter finds the network as it
// now is and counts exactly what came before and after.
TEST_F(FollowNetnsTest, AfterASuspendTheMeterFindsTheNetworkAsItIsNow) {
    int sink = -1;
    NetnsLab::RunIn(topo_.remote, [&] { sink = test::BindUdp(InternetTopology::kRemoteIp, 9000); });
    auto meter = StartMeter(topo_.host, {"--json", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Monitoring interface " + topo_.hostIf));
    ASSERT_TRUE(SendToRemote("198.51.100.2", sink, 10, 500));
    ASSERT_TRUE(meter->WaitForText("\"up_total\":" + std::to_string(10 * 528), true, 5000));

    meter->Signal(SIGSTOP);
    // Every address of 203.0.113.0/24 added to the uplink and taken away
    // again, twice: some two thousand notices, far beyond a socket's buffer.
    const test::TempDir scratch;
    const auto batch = scratch.Path() / "storm.txt";
    {
        std::ofstream out(batch);
        for (int round = 0; round < 2; ++round) {
            for (const char* verb : {"add", "del"}) {
                for (int i = 1; i < 255; ++i) {
                    out << "addr " << verb << " 203.0.113." << i << "/32 dev " << topo_.hostIf
                        << "\n";
                }
            }
        }
    }
    lab_->Ip(topo_.host, {"-batch", batch.string()});
    lab_->Ip(topo_.host, {"addr", "del", "198.51.100.2/24", "dev", topo_.hostIf});
    lab_->Ip(topo_.host, {"addr", "add", "198.51.100.3/24", "dev", topo_.hostIf});
    lab_->Ip(topo_.host, {"route", "add", "default", "via", InternetTopology::kGatewayIp});
    std::this_thread::sleep_for(2s);  // a sleep longer than a tick
    meter->Signal(SIGCONT);

    ASSERT_TRUE(meter->WaitForText(
        "Monitoring interface " + topo_.hostIf + ", address 198.51.100.3, mask 255.255.255.0",
        false, 5000))
        << "the meter did not find the new address after waking";
    EXPECT_TRUE(SendToRemote("198.51.100.3", sink, 25, 700));
    ::close(sink);
    const test::ProcessResult r = StopAfterATick(*meter);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(LastField(r.output, "up_total"), 10 * 528 + 25 * 728);
    EXPECT_EQ(LastField(r.output, "down_total"), 0);
    const std::string log = AsciiOfLog(home_.Path() / "log1.txt");
    EXPECT_NE(log.find("network change notices were lost"), std::string::npos)
        << "the storm did not overflow the notices, so their loss was not tried: " << log;
}

}  // namespace
}  // namespace tv
