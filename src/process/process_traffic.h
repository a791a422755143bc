// Per-executable traffic: attributes each flow record to the executable that
// owns its local port and turns the totals into speeds once per tick.
#pragma once

#include "capture/flow_info.h"
#include "process/process_info.h"
#include "tables/connection_tables.h"
#include "tables/process_snapshot.h"

namespace tv {

class ProcessTrafficAccounting {
  public:
    // The tables and the snapshot must outlive the accounting.
    ProcessTrafficAccounting(ConnectionTables& tables, ProcessSnapshot& snapshot);
    ~ProcessTrafficAccounting();

    // One drained flow record. The first record after a tick opens a drain of
    // the tables, which UpdateProcessTraffic closes.
    void AccountFlow(const FlowInfo& record);
    // After the last record of a tick: new speeds for every record, measured
    // at the tick count now.
    void UpdateProcessTraffic(std::uint32_t now);

    // Bytes found for an executable without a flow record (counted by the
    // kernel for their owner), and bytes that no executable took.
    void AddBytes(const std::wstring& name, std::int64_t sent, std::int64_t received);
    void AddUnattributedBytes(std::int64_t sent, std::int64_t received);

    const ProcessInfoMap& Records() const { return m_mapProcessInfo; }
    // The traffic no executable could be found for (a connection closed
    // before its tick, an owner that may not be seen, another protocol), so
    // that the records and this add up to what was accounted. No name.
    const ProcessInfo& Unattributed() const { return m_unattributed; }

  private:
    void EndDrain();
    void AddUnattributed(const FlowInfo& record);
    // The record of name, made when it is new; null when the map refused it.
    ProcessInfo* RecordFor(const std::wstring& name);

    ConnectionTables& m_tables;
    ProcessSnapshot& m_snapshot;
    bool m_bInDrain = false;
    ProcessInfoMap m_mapProcessInfo;
    ProcessInfo m_unattributed;
};

}  // namespace tv
