// The Linux endpoint tables against real sockets on loopback made by this test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "platform/linux/tcp_states.h"
#include "platform/system_platform.h"
#include "sockets/socket_rows.h"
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
    explicit Socket(int type) : fd_(type < 0 ? -1 : ::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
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
    // Binds to 127.0.0.1 on a port the kernel picks; returns the port.
    std::uint16_t BindLoopback() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            return 0;
        }
        return LocalPort();
    }
    std::uint16_t LocalPort() const {
        sockaddr_in a{};
        socklen_t length = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

  private:
    int fd_;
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

class LoopbackTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(System().SocketTables().FacilityPresent());
        ASSERT_GE(listener.fd(), 0);
        listenPort = listener.BindLoopback();
        ASSERT_NE(listenPort, 0);
        ASSERT_EQ(::listen(listener.fd(), 4), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(listenPort);
        ASSERT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
        clientPort = client.LocalPort();
        accepted.Adopt(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.fd(), 0);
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
    auto key = [](const TcpTableRow& r) {
        return std::make_tuple(ntohl(r.dwLocalAddr), PortFromTableField(r.dwLocalPort),
                               ntohl(r.dwRemoteAddr), PortFromTableField(r.dwRemotePort));
    };
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [&](const auto& a, const auto& b) { return key(a) < key(b); }));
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
