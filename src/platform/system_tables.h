// The real connection tables, process list and process control of the running
// OS (see socket_tables.h, process_list.h, process_control.h).
#pragma once

#include "platform/process_control.h"
#include "platform/process_list.h"
#include "platform/socket_tables.h"

namespace tv {

SocketTableSource& SystemSocketTables();
ProcessLister& SystemProcessLister();
ProcessControl& SystemProcessControl();

// Points the process-wide connection tables and process snapshot at the OS.
void UseSystemTables();

}  // namespace tv
