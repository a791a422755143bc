// Per-executable traffic: attributes each flow record to the executable that
// owns its local port and turns the totals into speeds once per tick.
#pragma once

#include <functional>

#include "capture/flow_info.h"
#include "process/process_info.h"
#include "tables/connection_tables.h"
#include "tables/process_snapshot.h"

namespace tv {

class ProcessTrafficAccounting {
  public:
    using TickSource = std::function<std::uint32_t()>;

    // The tick source defaults to the current host's tick count.
    explicit ProcessTrafficAccounting(ConnectionTables& tables = SharedConnectionTables(),
                                      ProcessSnapshot& snapshot = SharedProcessSnapshot(),
                                      TickSource tick = {});
    ~ProcessTrafficAccounting();

    // One drained flow record. The first record after a tick opens a drain of
    // the tables, which UpdateProcessTraffic closes.
    void AccountFlow(FlowInfo record);
    // After the last record of a tick: new speeds for every record.
    void UpdateProcessTraffic();

    const ProcessInfoMap& Records() const { return m_mapProcessInfo; }

  private:
    void EndDrain();

    ConnectionTables& m_tables;
    ProcessSnapshot& m_snapshot;
    TickSource m_tick;
    bool m_bInDrain = false;
    ProcessInfoMap m_mapProcessInfo;
};

}  // namespace tv
