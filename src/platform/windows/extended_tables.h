// The rows of the extended TCP and UDP tables (GetExtendedTcpTable and
// GetExtendedUdpTable with owner pids) as the core holds them. A table is
// read from the bytes the call filled: its count is trusted only as far as
// those bytes reach. Kept apart from the calls so that it can be checked on
// recorded tables.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/socket_tables.h"

namespace tv::windows_os {

// MIB_TCPTABLE_OWNER_PID (IPv4) and MIB_TCP6TABLE_OWNER_PID (IPv6) bytes;
// rows are appended to rows.
void AppendTcpRows(const void* table, std::size_t bytes, std::vector<TcpTableRow>& rows);
void AppendTcp6Rows(const void* table, std::size_t bytes, std::vector<TcpTableRow>& rows);
// MIB_UDPTABLE_OWNER_PID and MIB_UDP6TABLE_OWNER_PID bytes.
void AppendUdpRows(const void* table, std::size_t bytes, std::vector<UdpTableRow>& rows);
void AppendUdp6Rows(const void* table, std::size_t bytes, std::vector<UdpTableRow>& rows);

}  // namespace tv::windows_os
