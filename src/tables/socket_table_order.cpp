#include "tables/socket_table_order.h"

#include <algorithm>
#include <tuple>

#include "tables/connection_tables.h"

namespace tv {
namespace {

// The value of an address held in network byte order.
std::uint32_t HostOrder(std::uint32_t networkOrder) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&networkOrder);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// An IPv4 row leaves its IPv6 fields zero and an IPv6 row its IPv4 fields, so
// after the family each address compares as its number: the IPv4 value, then
// the IPv6 bytes (in network order, where byte order is numeric order).
auto TcpKey(const TcpTableRow& row) {
    return std::make_tuple(row.bIpv6, HostOrder(row.dwLocalAddr), row.ucLocalAddr,
                           PortFromTableField(row.dwLocalPort), HostOrder(row.dwRemoteAddr),
                           row.ucRemoteAddr, PortFromTableField(row.dwRemotePort));
}

auto UdpKey(const UdpTableRow& row) {
    return std::make_tuple(row.bIpv6, HostOrder(row.dwLocalAddr), row.ucLocalAddr,
                           PortFromTableField(row.dwLocalPort));
}

}  // namespace

bool TcpRowBefore(const TcpTableRow& a, const TcpTableRow& b) {
    return TcpKey(a) < TcpKey(b);
}

bool UdpRowBefore(const UdpTableRow& a, const UdpTableRow& b) {
    return UdpKey(a) < UdpKey(b);
}

void SortTcpTable(std::vector<TcpTableRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), TcpRowBefore);
}

void SortUdpTable(std::vector<UdpTableRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), UdpRowBefore);
}

}  // namespace tv
