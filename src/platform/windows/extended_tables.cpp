/*
 * Turns the bytes of the owner-pid TCP and UDP tables, for IPv4 and IPv6, into the core's row
 * structs and appends each row to the caller's vector. Each Append function first asks RowsIn how
 * many rows the bytes can hold. A count larger than the buffer is cut short, and a null or
 * too-short buffer gives no rows. Ports are masked to their low 16 bits, and IPv6 addresses are
 * copied byte for byte.
 */
#include "platform/windows/extended_tables.h"

#include <winsock2.h>
#include <ws2ipdef.h>  // before the IP Helper headers, which build on it

#include <iphlpapi.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace tv::windows_os {
namespace {

// The rows a table's bytes hold: its count, cut to what the bytes reach.
template <typename Table>
std::size_t RowsIn(const void* table, std::size_t bytes) {
    using Row = std::remove_reference_t<decltype(static_cast<const Table*>(table)->table[0])>;
    // The count field and any padding before the row array; a buffer shorter than this has no
    // readable count, so it yields no rows.
    constexpr std::size_t kHeader = offsetof(Table, table);
    if (table == nullptr || bytes < kHeader) {
        return 0;
    }
    const std::size_t count = static_cast<const Table*>(table)->dwNumEntries;
    // Only whole rows count: with 100 bytes after the header and 24-byte rows, fit is 4, so a
    // stated count of 10 yields 4 rows.
    const std::size_t fit = (bytes - kHeader) / sizeof(Row);
    return count < fit ? count : fit;
}

Ipv6Address Bytes16(const UCHAR (&address)[16]) {
    Ipv6Address bytes{};
    std::memcpy(bytes.data(), address, bytes.size());
    return bytes;
}

}  // namespace

void AppendTcpRows(const void* table, std::size_t bytes, std::vector<TcpTableRow>& rows) {
    const std::size_t n = RowsIn<MIB_TCPTABLE_OWNER_PID>(table, bytes);
    const auto* t = static_cast<const MIB_TCPTABLE_OWNER_PID*>(table);
    for (std::size_t i = 0; i < n; ++i) {
        const MIB_TCPROW_OWNER_PID& r = t->table[i];
        TcpTableRow row;
        row.dwState = r.dwState;
        row.dwLocalAddr = r.dwLocalAddr;
        // Only the low 16 bits carry the port and the upper bits are dropped; the value keeps the
        // byte order the table gives it.
        row.dwLocalPort = r.dwLocalPort & 0xFFFFu;
        row.dwRemoteAddr = r.dwRemoteAddr;
        // A listening socket has no remote end, whatever the field holds.
        row.dwRemotePort = r.dwState == MIB_TCP_STATE_LISTEN ? 0 : r.dwRemotePort & 0xFFFFu;
        row.dwOwningPid = r.dwOwningPid;
        rows.push_back(row);
    }
}

void AppendTcp6Rows(const void* table, std::size_t bytes, std::vector<TcpTableRow>& rows) {
    const std::size_t n = RowsIn<MIB_TCP6TABLE_OWNER_PID>(table, bytes);
    const auto* t = static_cast<const MIB_TCP6TABLE_OWNER_PID*>(table);
    for (std::size_t i = 0; i < n; ++i) {
        const MIB_TCP6ROW_OWNER_PID& r = t->table[i];
        TcpTableRow row;
        row.bIpv6 = true;
        row.dwState = r.dwState;
        row.ucLocalAddr = Bytes16(r.ucLocalAddr);
        row.dwLocalPort = r.dwLocalPort & 0xFFFFu;
        row.ucRemoteAddr = Bytes16(r.ucRemoteAddr);
        row.dwRemotePort = r.dwState == MIB_TCP_STATE_LISTEN ? 0 : r.dwRemotePort & 0xFFFFu;
        row.dwOwningPid = r.dwOwningPid;
        rows.push_back(row);
    }
}

// UDP rows have no state and no remote end, so only the local address, the port and the pid are
// kept.
void AppendUdpRows(const void* table, std::size_t bytes, std::vector<UdpTableRow>& rows) {
    const std::size_t n = RowsIn<MIB_UDPTABLE_OWNER_PID>(table, bytes);
    const auto* t = static_cast<const MIB_UDPTABLE_OWNER_PID*>(table);
    for (std::size_t i = 0; i < n; ++i) {
        const MIB_UDPROW_OWNER_PID& r = t->table[i];
        UdpTableRow row;
        row.dwLocalAddr = r.dwLocalAddr;
        row.dwLocalPort = r.dwLocalPort & 0xFFFFu;
        row.dwOwningPid = r.dwOwningPid;
        rows.push_back(row);
    }
}

void AppendUdp6Rows(const void* table, std::size_t bytes, std::vector<UdpTableRow>& rows) {
    const std::size_t n = RowsIn<MIB_UDP6TABLE_OWNER_PID>(table, bytes);
    const auto* t = static_cast<const MIB_UDP6TABLE_OWNER_PID*>(table);
    for (std::size_t i = 0; i < n; ++i) {
        const MIB_UDP6ROW_OWNER_PID& r = t->table[i];
        UdpTableRow row;
        row.bIpv6 = true;
        row.ucLocalAddr = Bytes16(r.ucLocalAddr);
        row.dwLocalPort = r.dwLocalPort & 0xFFFFu;
        row.dwOwningPid = r.dwOwningPid;
        rows.push_back(row);
    }
}

}  // namespace tv::windows_os
