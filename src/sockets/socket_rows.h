// The list of the machine's sockets: fresh TCP and UDP tables with the
// executable name of each owner.
#pragma once

#include <vector>

#include "sockets/socket_row.h"
#include "tables/connection_tables.h"
#include "tables/process_snapshot.h"

namespace tv {

// TCP rows in table order, then UDP rows. Empty when the TCP table cannot be
// read; TCP rows only when the UDP table cannot be read; failure (when given)
// then says which table failed and why, and is empty otherwise. The fetches
// leave the tables in the held buffers without making them count as fresher
// for the port lookups.
std::vector<SocketRow> BuildSocketRows(ConnectionTables& tables, ProcessSnapshot& snapshot,
                                       std::wstring* failure = nullptr);

}  // namespace tv
