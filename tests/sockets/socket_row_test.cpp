// Socket row texts and the row list built from fed tables.
#include <gtest/gtest.h>
#include <cstring>

#include "sockets/socket_rows.h"

namespace tv {
namespace {

// 192.168.1.20 as a table holds it: first octet in the first byte.
std::uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return value;
}

TEST(SocketRowTest, StateTexts) {
    const std::pair<std::uint32_t, std::wstring> cases[] = {
        {0, L""},
        {1, L"CLOSED"},
        {2, L"LISTEN"},
        {3, L"SYN-SENT"},
        {4, L"SYN-RECEIVED"},
        {5, L"ESTABLISHED "},
        {6, L"FIN-WAIT-1"},
        {7, L"FIN-WAIT-2"},
        {8, L"CLOSE-WAIT"},
        {9, L"CLOSING"},
        {10, L"LAST-ACK"},
        {11, L"TIME-WAIT"},
        {12, L"Delete"},
        {13, L""},
        {0xFFFFFFFFu, L""},
    };
    for (const auto& [state, text] : cases) {
        SocketRow row;
        row.dwState = state;
        EXPECT_EQ(row.GetStateText(), text) << state;
    }
}

TEST(SocketRowTest, AddressPortAndProtocolTexts) {
    EXPECT_EQ(FormatIPv4(Address(192, 168, 1, 20)), L"192.168.1.20");
    EXPECT_EQ(FormatIPv4(0), L"0.0.0.0");
    EXPECT_EQ(FormatIPv4(0xFFFFFFFFu), L"255.255.255.255");

    SocketRow udp;  // a new row is a UDP row with nothing set
    udp.dwLocalPort = 80;
    EXPECT_EQ(udp.GetProtocolText(), L"UDP");
    EXPECT_EQ(udp.GetLocalPortText(), L"80");
    EXPECT_EQ(udp.GetRemotePortText(), L"");
    EXPECT_EQ(udp.GetRemoteAddressText(), L"0.0.0.0");
    EXPECT_EQ(udp.GetStateText(), L"");
    udp.bTcp = true;
    udp.dwRemotePort = 65535;
    EXPECT_EQ(udp.GetProtocolText(), L"TCP");
    EXPECT_EQ(udp.GetRemotePortText(), L"65535");
}

class Tables : public SocketTableSource {
  public:
    std::vector<TcpTableRow> tcp;
    std::vector<UdpTableRow> udp;
    std::int32_t tcpError = 0;
    std::int32_t udpError = 0;
    bool hasTcp = true;
    bool FacilityPresent() override { return true; }
    bool HasTcpTable() override { return hasTcp; }
    bool HasUdpTable() override { return true; }
    std::int32_t FetchTcpTable(std::vector<TcpTableRow>& rows) override {
        rows = tcp;
        return tcpError;
    }
    std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) override {
        rows = udp;
        return udpError;
    }
};

class Processes : public ProcessLister {
  public:
    int snapshots = 0;
    bool TakeSnapshot(std::vector<ProcessListEntry>& entries) override {
        ++snapshots;
        entries = {{10, L"nginx"}, {20, L"dnsmasq"}};
        return true;
    }
};

class BuildSocketRowsTest : public ::testing::Test {
  protected:
    BuildSocketRowsTest() {
        TcpTableRow listen{kTcpListen, 0, PortToTableField(80), 0, 0, 10};
        TcpTableRow wait{kTcpTimeWait,        Address(10, 0, 0, 1),    PortToTableField(80),
                         Address(8, 8, 4, 4), PortToTableField(51000), 0};
        source.tcp = {listen, wait};
        source.udp = {UdpTableRow{Address(127, 0, 0, 1), PortToTableField(53), 20}};
    }
    Tables source;
    Processes processes;
    ConnectionTables tables{&source, [] { return 1000u; }};
    ProcessSnapshot snapshot{&processes};
};

TEST_F(BuildSocketRowsTest, TcpRowsThenUdpRowsWithOwners) {
    const auto rows = BuildSocketRows(tables, snapshot);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].bTcp);
    EXPECT_EQ(rows[0].strProcessName, L"nginx");
    EXPECT_EQ(rows[0].GetStateText(), L"LISTEN");
    EXPECT_EQ(rows[0].GetRemotePortText(), L"");
    EXPECT_EQ(rows[1].dwPid, 0u);  // TIME-WAIT: no owner, no name
    EXPECT_EQ(rows[1].strProcessName, L"");
    EXPECT_EQ(rows[1].GetLocalAddressText(), L"10.0.0.1");
    EXPECT_EQ(rows[1].GetRemoteAddressText(), L"8.8.4.4");
    EXPECT_EQ(rows[1].dwRemotePort, 51000u);
    EXPECT_FALSE(rows[2].bTcp);
    EXPECT_EQ(rows[2].strProcessName, L"dnsmasq");
    EXPECT_EQ(rows[2].dwLocalPort, 53u);
    EXPECT_EQ(rows[2].GetLocalAddressText(), L"127.0.0.1");
    // The unknown owner did not cost a snapshot per row.
    EXPECT_EQ(processes.snapshots, 1);
}

TEST_F(BuildSocketRowsTest, FailuresGiveFewerRows) {
    source.udpError = 7;
    EXPECT_EQ(BuildSocketRows(tables, snapshot).size(), 2u);
    source.tcpError = 7;
    EXPECT_TRUE(BuildSocketRows(tables, snapshot).empty());
    source.tcpError = 0;
    source.hasTcp = false;
    ConnectionTables missing(&source, [] { return 1000u; });
    EXPECT_TRUE(BuildSocketRows(missing, snapshot).empty());
}

}  // namespace
}  // namespace tv
