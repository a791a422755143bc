// The Linux endpoint tables against real sockets on loopback made by this test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "platform/linux/proc_walk.h"
#include "platform/linux/tcp_states.h"
#include "platform/system_platform.h"
#include "process/process_traffic.h"
#include "sockets/socket_rows.h"
#include "support/netns.h"
#include "tables/connection_tables.h"
#include "tables/process_snapshot.h"

namespace tv {
namespace {

// The real platform's services, built once for this program.
SystemPlatform& System() {
    static SystemPlatform platform;
    return platform;
}

class Socket {
  public:
    explicit Socket(int type, int family = AF_INET)
        : fd_(type < 0 ? -1 : ::socket(family, type | SOCK_CLOEXEC, 0)), family_(family) {}
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    void Adopt(int fd) {
        Close();
        fd_ = fd;
    }
    // Binds to the loopback address of the socket's family (127.0.0.1 or ::1)
    // on a port the kernel picks (IPv4: or on port); returns the port, 0 on failure.
    std::uint16_t BindLoopback(std::uint16_t port = 0) {
        if (family_ == AF_INET6) {
            return Bind6(in6addr_loopback);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            return 0;
        }
        return LocalPort();
    }
    // An IPv6 socket bound to address; :: with v6only false also takes IPv4.
    std::uint16_t Bind6(const in6_addr& address, bool v6only = true) {
        const int only = v6only ? 1 : 0;
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = address;
        if (::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only)) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            return 0;
        }
        return LocalPort();
    }
    std::uint16_t LocalPort() const {
        sockaddr_storage a{};
        socklen_t length = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
    }
    // Connects to the loopback address of the family on port.
    bool ConnectLoopback(std::uint16_t port) {
        if (family_ == AF_INET6) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
            to.sin6_port = htons(port);
            return ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    }

  private:
    int fd_;
    int family_;
};

std::vector<TcpTableRow> TcpRows() {
    std::vector<TcpTableRow> rows;
    EXPECT_EQ(System().SocketTables().FetchTcpTable(rows), 0);
    return rows;
}

const TcpTableRow* FindTcp(const std::vector<TcpTableRow>& rows, std::uint16_t local,
                           std::uint16_t remote) {
    for (const TcpTableRow& r : rows) {
        if (PortFromTableField(r.dwLocalPort) == local &&
            PortFromTableField(r.dwRemotePort) == remote) {
            return &r;
        }
    }
    return nullptr;
}

// The tables' order: IPv4 rows first, then IPv6 rows, each by local address,
// local port, remote address and remote port as numbers (an IPv6 row's IPv4
// fields and an IPv4 row's IPv6 fields are zero).
bool InTableOrder(const TcpTableRow& a, const TcpTableRow& b) {
    auto key = [](const TcpTableRow& r) {
        return std::make_tuple(r.bIpv6, ntohl(r.dwLocalAddr), r.ucLocalAddr,
                               PortFromTableField(r.dwLocalPort), ntohl(r.dwRemoteAddr),
                               r.ucRemoteAddr, PortFromTableField(r.dwRemotePort));
    };
    return key(a) < key(b);
}

// Makes listener (bound to listenPort) listen, connects client to it and
// accepts into accepted: the three ends of one loopback TCP connection.
// Returns the client's port; 0 when a step failed.
std::uint16_t ConnectThrough(Socket& listener, std::uint16_t listenPort, Socket& client,
                             Socket& accepted) {
    if (::listen(listener.fd(), 4) != 0 || !client.ConnectLoopback(listenPort)) {
        return 0;
    }
    accepted.Adopt(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    return accepted.fd() >= 0 ? client.LocalPort() : 0;
}

class LoopbackTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(System().SocketTables().FacilityPresent());
        ASSERT_GE(listener.fd(), 0);
        listenPort = listener.BindLoopback();
        ASSERT_NE(listenPort, 0);
        clientPort = ConnectThrough(listener, listenPort, client, accepted);
        ASSERT_NE(clientPort, 0);
    }

    Socket listener{SOCK_STREAM};
    Socket client{SOCK_STREAM};
    Socket accepted{-1};
    std::uint16_t listenPort = 0;
    std::uint16_t clientPort = 0;
    const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
};

TEST_F(LoopbackTablesTest, OwnSocketsCarryOwnPidInSortedOrder) {
    const auto rows = TcpRows();
    const TcpTableRow* listen = FindTcp(rows, listenPort, 0);
    const TcpTableRow* out = FindTcp(rows, clientPort, listenPort);
    const TcpTableRow* in = FindTcp(rows, listenPort, clientPort);
    ASSERT_NE(listen, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(listen->dwState, kTcpListen);
    EXPECT_EQ(out->dwState, kTcpEstablished);
    EXPECT_EQ(in->dwState, kTcpEstablished);
    for (const TcpTableRow* r : {listen, out, in}) {
        EXPECT_EQ(r->dwOwningPid, self);
        EXPECT_EQ(r->dwLocalAddr, htonl(INADDR_LOOPBACK));
    }
    EXPECT_EQ(out->dwRemoteAddr, htonl(INADDR_LOOPBACK));
    // The listener sorts before the accepted connection on the same port.
    EXPECT_LT(listen, in);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), InTableOrder));
}

TEST_F(LoopbackTablesTest, ClosedConnectionInTimeWaitHasNoOwner) {
    // The client closes first, so its end waits in TIME-WAIT.
    client.Close();
    char byte;
    ASSERT_EQ(::read(accepted.fd(), &byte, 1), 0);
    accepted.Close();
    const TcpTableRow* wait = nullptr;
    std::vector<TcpTableRow> rows;
    for (int attempt = 0; attempt < 200 && wait == nullptr; ++attempt) {
        rows = TcpRows();
        wait = FindTcp(rows, clientPort, listenPort);
        if (wait != nullptr && wait->dwState != kTcpTimeWait) {
            wait = nullptr;
            ::usleep(5000);  // the last FIN is still on its way
        }
    }
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->dwOwningPid, 0u);

    // The lookup finds it by its port, with pid 0.
    ConnectionTables tables(&System().SocketTables(),
                            [] { return System().GetHost().TickCount(); });
    bool found = false;
    EXPECT_EQ(tables.GetTcpPidByPort(clientPort, found), 0);
    EXPECT_TRUE(found);
}

TEST_F(LoopbackTablesTest, UdpSocketAndLookupsByPort) {
    Socket udp(SOCK_DGRAM);
    const std::uint16_t udpPort = udp.BindLoopback();
    ASSERT_NE(udpPort, 0);
    std::vector<UdpTableRow> rows;
    ASSERT_EQ(System().SocketTables().FetchUdpTable(rows), 0);
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const UdpTableRow& r) {
        return PortFromTableField(r.dwLocalPort) == udpPort;
    });
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->dwOwningPid, self);
    EXPECT_EQ(it->dwLocalAddr, htonl(INADDR_LOOPBACK));

    ConnectionTables tables(&System().SocketTables(),
                            [] { return System().GetHost().TickCount(); });
    bool found = false;
    EXPECT_EQ(tables.GetUdpPidByPort(udpPort, found), static_cast<std::int32_t>(self));
    EXPECT_TRUE(found);
    EXPECT_EQ(tables.GetTcpPidByPort(listenPort, found), static_cast<std::int32_t>(self));
    EXPECT_TRUE(found);
    EXPECT_EQ(tables.GetTcpPidByPort(clientPort, found), static_cast<std::int32_t>(self));
    EXPECT_TRUE(found);
}

TEST_F(LoopbackTablesTest, SocketRowsNameThisExecutable) {
    ConnectionTables tables(&System().SocketTables(),
                            [] { return System().GetHost().TickCount(); });
    ProcessSnapshot snapshot(&System().ProcessList());
    const auto rows = BuildSocketRows(tables, snapshot);
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const SocketRow& r) {
        return r.bTcp && r.dwLocalPort == listenPort && r.dwRemotePort == 0;
    });
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->strProcessName, L"tallyvane_platform_tests");
    EXPECT_EQ(it->GetStateText(), L"LISTEN");
    EXPECT_EQ(it->GetLocalAddressText(), L"127.0.0.1");
    EXPECT_EQ(it->GetRemoteAddressText(), L"0.0.0.0");
    // TCP rows come before UDP rows.
    EXPECT_TRUE(
        std::is_partitioned(rows.begin(), rows.end(), [](const SocketRow& r) { return r.bTcp; }));
}

// A flow record of this machine's end at localPort (TCP when tcp, else UDP).
FlowInfo Received(bool tcp, std::uint16_t localPort, std::int64_t length) {
    FlowInfo f;
    f.cProtocolType = tcp ? 1 : 0;
    f.wSrcPort = 443;
    f.wDstPort = localPort;
    f.llLength = length;
    return f;
}

// Why IPv6 sockets cannot be made here; empty when they can.
std::string Ipv6SkipReason() {
    Socket probe(SOCK_DGRAM, AF_INET6);
    if (probe.fd() < 0) {
        return "the kernel has no IPv6 (socket(AF_INET6) failed)";
    }
    if (probe.BindLoopback() == 0) {
        return "IPv6 is disabled here (cannot bind ::1)";
    }
    return {};
}

// IPv6 sockets on ::1 and a dual-stack listener on :: that an IPv4 client
// reaches (Linux lists it, and its accepted connection, only as IPv6 sockets).
class Ipv6LoopbackTablesTest : public ::testing::Test {
  protected:
    void SetUp() override { OpenSockets(); }

    // Makes the sockets in the calling thread's network namespace.
    void OpenSockets() {
        if (const std::string reason = Ipv6SkipReason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        ASSERT_TRUE(System().SocketTables().FacilityPresent());
        listener.emplace(SOCK_STREAM, AF_INET6);
        client.emplace(SOCK_STREAM, AF_INET6);
        accepted.emplace(-1);
        udp.emplace(SOCK_DGRAM, AF_INET6);
        dual.emplace(SOCK_STREAM, AF_INET6);
        dualClient.emplace(SOCK_STREAM, AF_INET);
        dualAccepted.emplace(-1);
        dualUdp.emplace(SOCK_DGRAM, AF_INET6);

        listenPort = listener->BindLoopback();
        ASSERT_NE(listenPort, 0);
        clientPort = ConnectThrough(*listener, listenPort, *client, *accepted);
        ASSERT_NE(clientPort, 0);
        udpPort = udp->BindLoopback();
        ASSERT_NE(udpPort, 0);

        dualPort = dual->Bind6(in6addr_any, false);
        ASSERT_NE(dualPort, 0);
        dualClientPort = ConnectThrough(*dual, dualPort, *dualClient, *dualAccepted);
        ASSERT_NE(dualClientPort, 0);
        dualUdpPort = dualUdp->Bind6(in6addr_any, false);
        ASSERT_NE(dualUdpPort, 0);
    }

    std::optional<Socket> listener, client, accepted, udp;
    std::optional<Socket> dual, dualClient, dualAccepted, dualUdp;
    std::uint16_t listenPort = 0, clientPort = 0, udpPort = 0;
    std::uint16_t dualPort = 0, dualClientPort = 0, dualUdpPort = 0;
    const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
};

// The same sockets in a network namespace of the test's own, where the
// tables list no socket but them. A flow record names only a port, and an
// IPv4 row answers for its port before an IPv6 one: elsewhere any IPv4
// socket that happens to have the IPv6 listener's port number (a program's
// connection, an earlier test's waiting in TIME-WAIT on 127.0.0.1) answers
// for it, and the bytes go to its owner or to nobody.
class Ipv6LoopbackOwnersTest : public Ipv6LoopbackTablesTest {
  protected:
    void SetUp() override {
        lab_ = test::NetnsLab::Create();
        if (!lab_) {
            GTEST_SKIP() << "skipped: " << test::NetnsLab::SkipReason();
        }
        ns_ = lab_->AddNamespace("v6");
        test::NetnsLab::RunIn(ns_, [this] { OpenSockets(); });
    }

    std::unique_ptr<test::NetnsLab> lab_;
    std::string ns_;
};

Ipv6Address V6(const wchar_t* text) {
    return ParseIPv6(text).value();
}

TEST_F(Ipv6LoopbackTablesTest, RowsCarryAddressesAndOwnerAfterTheIpv4Rows) {
    const auto rows = TcpRows();
    const auto find = [&](std::uint16_t local, std::uint16_t remote) -> const TcpTableRow* {
        const TcpTableRow* row = FindTcp(rows, local, remote);
        return row != nullptr && row->bIpv6 ? row : nullptr;
    };
    const TcpTableRow* listen = find(listenPort, 0);
    const TcpTableRow* out = find(clientPort, listenPort);
    const TcpTableRow* in = find(listenPort, clientPort);
    const TcpTableRow* dualListen = find(dualPort, 0);
    const TcpTableRow* dualIn = find(dualPort, dualClientPort);
    for (const TcpTableRow* r : {listen, out, in, dualListen, dualIn}) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->dwOwningPid, self);
        EXPECT_EQ(r->dwLocalAddr, 0u);  // IPv6 rows leave the IPv4 fields alone
        EXPECT_EQ(r->dwRemoteAddr, 0u);
    }
    EXPECT_EQ(listen->dwState, kTcpListen);
    EXPECT_EQ(listen->ucLocalAddr, V6(L"::1"));
    EXPECT_EQ(listen->ucRemoteAddr, V6(L"::"));
    EXPECT_EQ(out->dwState, kTcpEstablished);
    EXPECT_EQ(out->ucRemoteAddr, V6(L"::1"));
    EXPECT_EQ(dualListen->ucLocalAddr, V6(L"::"));
    // The IPv4 client's connection, accepted by the dual-stack listener.
    EXPECT_EQ(dualIn->ucLocalAddr, V6(L"::ffff:127.0.0.1"));
    EXPECT_EQ(dualIn->ucRemoteAddr, V6(L"::ffff:127.0.0.1"));
    const TcpTableRow* dualOut = FindTcp(rows, dualClientPort, dualPort);
    ASSERT_NE(dualOut, nullptr);
    EXPECT_FALSE(dualOut->bIpv6);  // the client's end is an IPv4 socket

    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), InTableOrder));

    std::vector<UdpTableRow> udpRows;
    ASSERT_EQ(System().SocketTables().FetchUdpTable(udpRows), 0);
    for (const auto& [port, address] :
         {std::pair{udpPort, V6(L"::1")}, std::pair{dualUdpPort, V6(L"::")}}) {
        const auto it = std::find_if(udpRows.begin(), udpRows.end(), [&](const UdpTableRow& r) {
            return r.bIpv6 && PortFromTableField(r.dwLocalPort) == port;
        });
        ASSERT_NE(it, udpRows.end()) << port;
        EXPECT_EQ(it->ucLocalAddr, address);
        EXPECT_EQ(it->dwOwningPid, self);
    }
    EXPECT_TRUE(std::is_partitioned(udpRows.begin(), udpRows.end(),
                                    [](const UdpTableRow& r) { return !r.bIpv6; }));
}

TEST_F(Ipv6LoopbackOwnersTest, TrafficOnIpv6AndDualStackPortsGoesToTheirOwner) {
    // The tables are listed in the namespace.
    test::NetnsLab::RunIn(ns_, [this] {
        ConnectionTables tables(&System().SocketTables(),
                                [] { return System().GetHost().TickCount(); });
        ProcessSnapshot snapshot(&System().ProcessList());
        ProcessTrafficAccounting accounting(tables, snapshot);
        accounting.AccountFlow(Received(true, listenPort, 1000));
        accounting.AccountFlow(Received(false, udpPort, 200));
        accounting.AccountFlow(Received(true, dualPort, 30));  // IPv4 traffic to [::]:dualPort
        accounting.AccountFlow(Received(false, dualUdpPort, 4));
        accounting.UpdateProcessTraffic(System().GetHost().TickCount());
        EXPECT_EQ(accounting.Unattributed().llRecvBytes, 0);
        ASSERT_EQ(accounting.Records().count(L"tallyvane_platform_tests"), 1u);
        EXPECT_EQ(accounting.Records().at(L"tallyvane_platform_tests").llRecvBytes, 1234);
    });
}

// Who owns a loopback port from one tick to the next, as real processes let
// go of their sockets and take ports up.
class OwnersLoopbackTest : public ::testing::Test {
  protected:
    void Tick(std::initializer_list<FlowInfo> records) {
        for (const FlowInfo& r : records) {
            accounting.AccountFlow(r);
        }
        accounting.UpdateProcessTraffic(System().GetHost().TickCount());
    }
    std::int64_t ReceivedBy(const std::wstring& name) const {
        const auto it = accounting.Records().find(name);
        return it == accounting.Records().end() ? 0 : it->second.llRecvBytes;
    }
    // Waits (bounded) until pid runs the executable called name.
    static bool WaitForName(pid_t pid, const std::wstring& name) {
        for (int i = 0; i < 5000; ++i) {
            if (linux_os::ExecutableNameOf(static_cast<std::uint32_t>(pid)) == name) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    const std::string helpers = TALLYVANE_TEST_HELPER_DIR;
    ConnectionTables tables{&System().SocketTables(),
                            [] { return System().GetHost().TickCount(); }};
    ProcessSnapshot snapshot{&System().ProcessList()};
    ProcessTrafficAccounting accounting{tables, snapshot};
};

// The desktop's case: a process held a UDP port and ended; a request of
// another process went out from that port.
TEST_F(OwnersLoopbackTest, APortTakenUpAfterItsOwnerEndedGoesToTheNewOwner) {
    auto holder = test::ChildProcess::Start({helpers + "/tv_socket_holder", "udp4", "127.0.0.1"});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->WaitForText("\n", true)) << "tv_socket_holder did not bind";
    const auto port = static_cast<std::uint16_t>(std::stoi(holder->OutputSoFar().substr(6)));
    Tick({Received(false, port, 100)});
    ASSERT_EQ(ReceivedBy(L"tv_socket_holder"), 100);

    holder->Signal(SIGKILL);
    holder->Wait();
    Socket mine(SOCK_DGRAM);
    ASSERT_EQ(mine.BindLoopback(port), port);
    Tick({Received(false, port, 128), Received(false, port, 540)});
    EXPECT_EQ(ReceivedBy(L"tv_socket_holder"), 100);
    EXPECT_EQ(ReceivedBy(L"tallyvane_platform_tests"), 668);

    mine.Close();  // nobody holds the port now
    Tick({Received(false, port, 7)});
    EXPECT_EQ(ReceivedBy(L"tallyvane_platform_tests"), 668);
    EXPECT_EQ(accounting.Unattributed().llRecvBytes, 7);
}

TEST_F(OwnersLoopbackTest, ASocketLeftToAChildGoesToTheChild) {
    // Without close-on-exec, so that the child inherits it.
    Socket shared(-1);
    shared.Adopt(::socket(AF_INET, SOCK_DGRAM, 0));
    const std::uint16_t port = shared.BindLoopback();
    ASSERT_NE(port, 0);
    Tick({Received(false, port, 100)});
    ASSERT_EQ(ReceivedBy(L"tallyvane_platform_tests"), 100);

    auto child = test::ChildProcess::Start({helpers + "/tv_owner_child"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(WaitForName(child->Pid(), L"tv_owner_child"));
    shared.Close();  // the socket lives on in the child alone
    Tick({Received(false, port, 540)});
    EXPECT_EQ(ReceivedBy(L"tallyvane_platform_tests"), 100);
    EXPECT_EQ(ReceivedBy(L"tv_owner_child"), 540);
}

TEST(TcpStateMapTest, LinuxStatesToMibNumbers) {
    // Kernel numbering: ESTABLISHED 1 .. CLOSING 11, NEW_SYN_RECV 12.
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {
        {1, kTcpEstablished},
        {2, kTcpSynSent},
        {3, kTcpSynRcvd},
        {4, kTcpFinWait1},
        {5, kTcpFinWait2},
        {6, kTcpTimeWait},
        {7, kTcpClosed},
        {8, kTcpCloseWait},
        {9, kTcpLastAck},
        {10, kTcpListen},
        {11, kTcpClosing},
        {12, kTcpSynRcvd},
        {0, 0},
        {13, 0},
    };
    for (const auto& [linuxState, mib] : cases) {
        EXPECT_EQ(linux_os::MibTcpStateFromLinux(linuxState), mib) << int(linuxState);
    }
    EXPECT_EQ(kTcpLastAck, 10u);
}

}  // namespace
}  // namespace tv
