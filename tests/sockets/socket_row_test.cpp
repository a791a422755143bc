// Socket row texts and the row list built from fed tables.
#include <gtest/gtest.h>
#include <cstring>

#include "sockets/socket_columns.h"
#include "sockets/socket_rows.h"

namespace tv {
namespace {

// 192.168.1.20 as a table holds it: first octet in the first byte.
std::uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d) {
    // Lays the octets out in memory in the given order and reads them back as one integer, so the
    // value matches the table's byte layout whatever the host's byte order.
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return value;
}

TEST(SocketRowTest, StateTexts) {
    // States 1 to 12 each have a text. 0, 13 and the largest value fall outside that range and
    // give an empty text.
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
    // FormatIPv4 reads the first byte as the first octet. The all-zero and all-ones values check
    // both ends of the range.
    EXPECT_EQ(FormatIPv4(Address(192, 168, 1, 20)), L"192.168.1.20");
    EXPECT_EQ(FormatIPv4(0), L"0.0.0.0");
    EXPECT_EQ(FormatIPv4(0xFFFFFFFFu), L"255.255.255.255");

    // A UDP row shows no remote port even though its remote address still formats as 0.0.0.0.
    // Switching the row to TCP brings the remote port back, up to the largest port 65535.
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

TEST(SocketRowTest, Ipv6AddressesInTheShortForm) {
    // The shown form lowercases hex digits, drops leading zeros and folds the longest run of zero
    // groups into ::, so 2001:0DB8:0000:...:0001 becomes 2001:db8::1. An IPv4-mapped address keeps
    // its last 32 bits as dotted decimal.
    const struct {
        const wchar_t* address;  // any text form
        const wchar_t* shown;
    } cases[] = {
        {L"::", L"::"},
        {L"::1", L"::1"},
        {L"2001:0DB8:0000:0000:0000:0000:0000:0001", L"2001:db8::1"},
        {L"::ffff:c000:0201", L"::ffff:192.0.2.1"},  // IPv4-mapped: dotted tail
        {L"::ffff:0.0.0.0", L"::ffff:0.0.0.0"},
    };
    for (const auto& c : cases) {
        SocketRow row;
        row.bTcp = true;
        row.bIpv6 = true;
        row.ucLocalAddr = ParseIPv6(c.address).value();
        row.ucRemoteAddr = row.ucLocalAddr;
        // The IPv4 field holds a distinct address, so a row that read it instead of the IPv6 bytes
        // would fail the checks below.
        row.dwLocalAddr = Address(10, 0, 0, 1);  // an IPv6 row never shows these
        EXPECT_EQ(row.GetLocalAddressText(), c.shown) << c.address;
        EXPECT_EQ(row.GetRemoteAddressText(), c.shown) << c.address;
    }
}

// Hands back whatever the test fed as each table, together with the error code the test chose.
// hasTcp lets a test take the TCP table away.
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

// Counts snapshots so a test can see how often owner names were looked up. Pid 10 is nginx and pid
// 20 is dnsmasq.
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
    // Builds an established IPv6 TCP row from text addresses. ParseIPv6(...).value() relies on
    // each given text parsing.
    static TcpTableRow Tcp6(const wchar_t* local, std::uint16_t port, const wchar_t* remote,
                            std::uint16_t remotePort, std::uint32_t pid) {
        TcpTableRow row;
        row.dwState = kTcpEstablished;
        row.bIpv6 = true;
        row.ucLocalAddr = ParseIPv6(local).value();
        row.dwLocalPort = PortToTableField(port);
        row.ucRemoteAddr = ParseIPv6(remote).value();
        row.dwRemotePort = PortToTableField(remotePort);
        row.dwOwningPid = pid;
        return row;
    }
    Tables source;
    Processes processes;
    ConnectionTables tables{&source, [] { return 1000u; }};
    ProcessSnapshot snapshot{&processes};
};

TEST_F(BuildSocketRowsTest, TcpRowsThenUdpRowsWithOwners) {
    // Rows come TCP first, then UDP, each in table order, with names taken from one process
    // snapshot. Pid 0 matches no process and leaves the name empty, and the whole build still
    // takes a single snapshot.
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

TEST_F(BuildSocketRowsTest, Ipv6RowsKeepTheirAddresses) {
    // The second row's addresses are IPv4-mapped, so it must keep its IPv6 family and show the
    // ::ffff: form. The UDP row has all-zero addresses, shown as ::, and like any UDP row it shows
    // no remote port or state.
    source.tcp = {Tcp6(L"2001:db8::2", 443, L"2001:db8::99", 50000, 10),
                  Tcp6(L"::ffff:198.51.100.2", 80, L"::ffff:203.0.113.5", 40000, 10)};
    UdpTableRow udp;
    udp.bIpv6 = true;
    udp.dwLocalPort = PortToTableField(5353);
    udp.dwOwningPid = 20;
    source.udp = {udp};
    const auto rows = BuildSocketRows(tables, snapshot);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(SocketRowTexts(rows[0]),
              (std::vector<std::wstring>{L"nginx", L"TCP", L"2001:db8::2", L"443", L"2001:db8::99",
                                         L"50000", L"ESTABLISHED "}));
    EXPECT_EQ(SocketRowTexts(rows[1]),
              (std::vector<std::wstring>{L"nginx", L"TCP", L"::ffff:198.51.100.2", L"80",
                                         L"::ffff:203.0.113.5", L"40000", L"ESTABLISHED "}));
    EXPECT_EQ(SocketRowTexts(rows[2]),
              (std::vector<std::wstring>{L"dnsmasq", L"UDP", L"::", L"5353", L"::", L"", L""}));
    // A refresh finds each again; another address is another socket, and so
    // is the same address seen through the other family.
    EXPECT_TRUE(SameSocket(rows[0], BuildSocketRows(tables, snapshot)[0]));
    SocketRow other = rows[0];
    // Flipping the lowest bit of the last remote byte makes a different address and so a different
    // socket.
    other.ucRemoteAddr[15] ^= 1;
    EXPECT_FALSE(SameSocket(rows[0], other));
    // Rewritten as a plain IPv4 row with the same four-byte addresses, the row displays the same
    // local address. It still does not count as the same socket, since the family differs.
    SocketRow mapped = rows[1];
    mapped.bIpv6 = false;
    mapped.dwLocalAddr = Address(198, 51, 100, 2);
    mapped.dwRemoteAddr = Address(203, 0, 113, 5);
    mapped.ucLocalAddr = {};
    mapped.ucRemoteAddr = {};
    EXPECT_EQ(mapped.GetLocalAddressText(), L"198.51.100.2");
    EXPECT_FALSE(SameSocket(rows[1], mapped));
}

TEST_F(BuildSocketRowsTest, FailuresGiveFewerRows) {
    // A failed UDP fetch leaves the two TCP rows. A failed TCP fetch leaves nothing, UDP included.
    // So does a source without a TCP table, checked through a fresh ConnectionTables built over
    // it.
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
