/*
 * Points the shared connection tables and process snapshot at the system's sources.
 */
#include "platform/system_tables.h"

#include "tables/connection_tables.h"
#include "tables/process_snapshot.h"

namespace tv {

void UseSystemTables() {
    SharedConnectionTables().SetSource(&SystemSocketTables());
    SharedProcessSnapshot().SetLister(&SystemProcessLister());
}

}  // namespace tv
