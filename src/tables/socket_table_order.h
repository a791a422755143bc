// The order the endpoint tables are kept in (see platform/socket_tables.h):
// IPv4 rows first, then IPv6 rows; within a family by local address, local
// port, remote address and remote port, all compared as numbers.
#pragma once

#include <vector>

#include "platform/socket_tables.h"

namespace tv {

bool TcpRowBefore(const TcpTableRow& a, const TcpTableRow& b);
bool UdpRowBefore(const UdpTableRow& a, const UdpTableRow& b);

// Puts a fetched table in that order; rows that tie keep theirs.
void SortTcpTable(std::vector<TcpTableRow>& rows);
void SortUdpTable(std::vector<UdpTableRow>& rows);

}  // namespace tv
