// The extended TCP and UDP tables: recorded tables laid out as the calls
// document them, turned into rows; and the real tables, in which a socket
// this test holds is found.
#include "platform/windows/extended_tables.h"

#include <winsock2.h>

#include <iphlpapi.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ipv4_text.h"
#include "base/ipv6_address.h"
#include "platform/windows/windows_services.h"
#include "tables/socket_table_order.h"

namespace tv::windows_os {
namespace {

std::uint32_t V4(const wchar_t* text) {
    return ParseIPv4(text).value();
}

// Builds the 32-bit port field of a row: the port in network order in the low 16 bits, with
// optional bits above. PortField(445, 0xBEEF) is 0xBEEF0000 | htons(445), which the conversion
// must cut back to htons(445).
std::uint32_t PortField(std::uint16_t port, std::uint16_t highBits = 0) {
    return (static_cast<std::uint32_t>(highBits) << 16) | htons(port);
}

// A table's bytes: the count, then the rows.
template <typename Table, typename Row>
std::vector<unsigned char> TableBytes(const std::vector<Row>& rows, DWORD count) {
    // The count is written apart from the rows, so a test can claim more rows than the bytes hold.
    std::vector<unsigned char> bytes(offsetof(Table, table) + rows.size() * sizeof(Row));
    reinterpret_cast<Table*>(bytes.data())->dwNumEntries = count;
    std::memcpy(bytes.data() + offsetof(Table, table), rows.data(), rows.size() * sizeof(Row));
    return bytes;
}

// Wine's ntdll exports wine_get_version and the Windows one does not, so finding the export marks
// Wine.
bool RunningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Each row gives state, local address, local port, remote address, remote port and pid, in that
// order. The listener's remote port field holds 3071 to show that it is discarded.
TEST(ExtendedTables, RecordedIpv4RowsKeepTheirFieldsAndListenersHaveNoRemotePort) {
    std::vector<MIB_TCPROW_OWNER_PID> rows(2);
    rows[0] = {MIB_TCP_STATE_LISTEN, V4(L"0.0.0.0"), PortField(445, 0xBEEF), 0, PortField(3071), 4};
    rows[1] = {MIB_TCP_STATE_ESTAB, V4(L"198.51.100.2"), PortField(50000),
               V4(L"203.0.113.5"),  PortField(443),      7710};
    const auto bytes = TableBytes<MIB_TCPTABLE_OWNER_PID>(rows, 2);
    std::vector<TcpTableRow> out;
    AppendTcpRows(bytes.data(), bytes.size(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].dwState, static_cast<std::uint32_t>(kTcpListen));
    EXPECT_EQ(out[0].dwLocalPort, htons(445));  // the high bits the system may leave are dropped
    EXPECT_EQ(out[0].dwRemotePort, 0u);         // undefined for a listener: none
    EXPECT_EQ(out[0].dwOwningPid, 4u);
    EXPECT_FALSE(out[0].bIpv6);
    EXPECT_EQ(out[1].dwLocalAddr, V4(L"198.51.100.2"));
    EXPECT_EQ(out[1].dwRemoteAddr, V4(L"203.0.113.5"));
    EXPECT_EQ(out[1].dwRemotePort, htons(443));
    EXPECT_EQ(out[1].dwOwningPid, 7710u);

    std::vector<MIB_UDPROW_OWNER_PID> udp(1);
    udp[0] = {V4(L"198.51.100.2"), PortField(53), 1200};
    const auto udpBytes = TableBytes<MIB_UDPTABLE_OWNER_PID>(udp, 1);
    std::vector<UdpTableRow> udpOut;
    AppendUdpRows(udpBytes.data(), udpBytes.size(), udpOut);
    ASSERT_EQ(udpOut.size(), 1u);
    EXPECT_EQ(udpOut[0].dwLocalAddr, V4(L"198.51.100.2"));
    EXPECT_EQ(udpOut[0].dwLocalPort, htons(53));
    EXPECT_EQ(udpOut[0].dwOwningPid, 1200u);
}

// An IPv4-mapped remote address stays an IPv6 address in the wide field, and the narrow local
// address is expected to stay 0.
TEST(ExtendedTables, RecordedIpv6RowsCarryTheirAddressesInTheWideFields) {
    MIB_TCP6ROW_OWNER_PID row{};
    const Ipv6Address local = ParseIPv6(L"2001:db8::2").value();
    const Ipv6Address remote = ParseIPv6(L"::ffff:203.0.113.5").value();
    std::memcpy(row.ucLocalAddr, local.data(), 16);
    std::memcpy(row.ucRemoteAddr, remote.data(), 16);
    row.dwLocalPort = PortField(8443);
    row.dwRemotePort = PortField(51234);
    row.dwState = MIB_TCP_STATE_TIME_WAIT;
    row.dwOwningPid = 0;
    const auto bytes = TableBytes<MIB_TCP6TABLE_OWNER_PID>(std::vector{row}, 1);
    std::vector<TcpTableRow> out;
    AppendTcp6Rows(bytes.data(), bytes.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].bIpv6);
    EXPECT_EQ(out[0].ucLocalAddr, local);
    EXPECT_EQ(out[0].ucRemoteAddr, remote);
    EXPECT_EQ(out[0].dwLocalAddr, 0u);
    EXPECT_EQ(out[0].dwState, static_cast<std::uint32_t>(kTcpTimeWait));
    EXPECT_EQ(out[0].dwRemotePort, htons(51234));

    MIB_UDP6ROW_OWNER_PID udp{};
    std::memcpy(udp.ucLocalAddr, local.data(), 16);
    udp.dwLocalPort = PortField(5353);
    udp.dwOwningPid = 900;
    const auto udpBytes = TableBytes<MIB_UDP6TABLE_OWNER_PID>(std::vector{udp}, 1);
    std::vector<UdpTableRow> udpOut;
    AppendUdp6Rows(udpBytes.data(), udpBytes.size(), udpOut);
    ASSERT_EQ(udpOut.size(), 1u);
    EXPECT_TRUE(udpOut[0].bIpv6);
    EXPECT_EQ(udpOut[0].ucLocalAddr, local);
    EXPECT_EQ(udpOut[0].dwOwningPid, 900u);
}

// Two rows of bytes with a count of a million yield two rows, and one byte short yields one whole
// row. Two bytes, too few for the count itself, yield none, as does a null buffer.
TEST(ExtendedTables, ACountBeyondTheBytesFilledIsNotBelieved) {
    std::vector<MIB_TCPROW_OWNER_PID> rows(2);
    const auto bytes = TableBytes<MIB_TCPTABLE_OWNER_PID>(rows, 1000000);
    std::vector<TcpTableRow> out;
    AppendTcpRows(bytes.data(), bytes.size(), out);
    EXPECT_EQ(out.size(), 2u);
    out.clear();
    AppendTcpRows(bytes.data(), bytes.size() - 1, out);  // the second row cut short
    EXPECT_EQ(out.size(), 1u);
    out.clear();
    AppendTcpRows(bytes.data(), 2, out);  // not even the count
    AppendTcpRows(nullptr, 0, out);
    EXPECT_TRUE(out.empty());
}

// The system tables must be present here; their absence fails the test rather than skipping it.
// Owner pids are compared with this process only outside Wine.
TEST(ExtendedTables, TheRealTablesListASocketThisProcessHolds) {
    const auto tables = CreateExtendedTables();
    ASSERT_TRUE(tables->FacilityPresent());
    ASSERT_TRUE(tables->HasTcpTable());
    ASSERT_TRUE(tables->HasUdpTable());

    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET tcp = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const SOCKET udp = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(tcp, 1), 0);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    int length = sizeof local;
    ::getsockname(tcp, reinterpret_cast<sockaddr*>(&local), &length);
    // Kept in network order as sin_port holds it, the same form in which the rows' port fields are
    // compared.
    const std::uint32_t tcpPort = local.sin_port;
    length = sizeof local;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &length);
    const std::uint32_t udpPort = local.sin_port;

    std::vector<TcpTableRow> tcpRows;
    ASSERT_EQ(tables->FetchTcpTable(tcpRows), 0);
    // Rows are expected to arrive already sorted by the same orders the socket table uses.
    EXPECT_TRUE(std::is_sorted(tcpRows.begin(), tcpRows.end(), TcpRowBefore));
    const auto listener = std::find_if(tcpRows.begin(), tcpRows.end(), [&](const TcpTableRow& r) {
        return !r.bIpv6 && r.dwLocalPort == tcpPort && r.dwState == kTcpListen;
    });
    ASSERT_NE(listener, tcpRows.end());
    EXPECT_EQ(listener->dwLocalAddr, htonl(INADDR_LOOPBACK));

    std::vector<UdpTableRow> udpRows;
    ASSERT_EQ(tables->FetchUdpTable(udpRows), 0);
    EXPECT_TRUE(std::is_sorted(udpRows.begin(), udpRows.end(), UdpRowBefore));
    const auto bound = std::find_if(udpRows.begin(), udpRows.end(), [&](const UdpTableRow& r) {
        return !r.bIpv6 && r.dwLocalPort == udpPort;
    });
    ASSERT_NE(bound, udpRows.end());

    if (RunningUnderWine()) {
        // Wine does not know which process holds a socket.
        std::printf("under Wine: the owner pids are not checked (Wine gives none)\n");
    } else {
        EXPECT_EQ(listener->dwOwningPid, ::GetCurrentProcessId());
        EXPECT_EQ(bound->dwOwningPid, ::GetCurrentProcessId());
    }
    ::closesocket(tcp);
    ::closesocket(udp);
    ::WSACleanup();
}

}  // namespace
}  // namespace tv::windows_os
