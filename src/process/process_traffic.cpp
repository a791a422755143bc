/*
 * Attributes traffic to executables: each flow record's local port is looked up in the TCP or UDP
 * table for a process id, the id in the process snapshot for its executable name, and the bytes
 * are added to that name's record, while a record that fails any step goes to the unattributed
 * record instead. The first record of a tick opens a drain on both tables, UpdateProcessTraffic
 * closes it and then updates every record's speed, and the destructor closes one left open.
 */
#include "process/process_traffic.h"

#include <tuple>

#include "log/log.h"

namespace tv {

ProcessTrafficAccounting::ProcessTrafficAccounting(ConnectionTables& tables,
                                                   ProcessSnapshot& snapshot)
    : m_tables(tables), m_snapshot(snapshot) {}

ProcessTrafficAccounting::~ProcessTrafficAccounting() {
    EndDrain();
}

void ProcessTrafficAccounting::AccountFlow(const FlowInfo& record) {
    if (!m_bInDrain) {
        m_tables.BeginDrain();
        m_snapshot.BeginDrain();
        m_bInDrain = true;
    }
    const std::uint16_t port = record.LocalPort();
    bool found = false;
    std::int32_t pid = 0;
    // Protocol 1 is looked up in the TCP table and 0 in the UDP table; any other leaves found
    // false, so the record goes to the unattributed record.
    if (record.iProtocolType() == 1) {
        pid = m_tables.GetTcpPidByPort(port, found);
    } else if (record.iProtocolType() == 0) {
        pid = m_tables.GetUdpPidByPort(port, found);
    }
    const std::int64_t length = record.iLength();
    if (!found) {
        LogDebug(L"获取进程号失败，errorcode  = %d", pid);
        AddUnattributed(record);
        return;
    }
    const ProcessEntry entry = m_snapshot.GetProcessEntry(static_cast<std::uint32_t>(pid));
    if (!entry.bFound) {
        AddUnattributed(record);
        return;
    }
    ProcessInfo* info = RecordFor(entry.strExeFile);
    if (info == nullptr) {
        AddUnattributed(record);
        return;
    }
    (record.bUpload ? info->llSendBytes : info->llRecvBytes) += length;
}

ProcessInfo* ProcessTrafficAccounting::RecordFor(const std::wstring& name) {
    auto it = m_mapProcessInfo.find(name);
    if (it == m_mapProcessInfo.end()) {
        ProcessInfo info;
        info.strName = name;
        bool inserted = false;
        std::tie(it, inserted) = m_mapProcessInfo.emplace(info.strName, info);
        if (!inserted) {
            LogWarning(
                L"this->m_mapProcessInfo.insert(std::pair<CString,ProcessInfo "
                L">(info.strName,info)) failed.");
            return nullptr;
        }
    }
    return &it->second;
}

void ProcessTrafficAccounting::AddBytes(const std::wstring& name, std::int64_t sent,
                                        std::int64_t received) {
    // Bytes for a name the map refuses still count, in the unattributed record, so the totals keep
    // adding up.
    if (ProcessInfo* info = RecordFor(name)) {
        info->llSendBytes += sent;
        info->llRecvBytes += received;
    } else {
        AddUnattributedBytes(sent, received);
    }
}

void ProcessTrafficAccounting::AddUnattributedBytes(std::int64_t sent, std::int64_t received) {
    m_unattributed.llSendBytes += sent;
    m_unattributed.llRecvBytes += received;
}

void ProcessTrafficAccounting::AddUnattributed(const FlowInfo& record) {
    (record.bUpload ? m_unattributed.llSendBytes : m_unattributed.llRecvBytes) += record.iLength();
}

void ProcessTrafficAccounting::UpdateProcessTraffic(std::uint32_t now) {
    // The drain is closed before the speeds, so that the next tick's first record opens a new one.
    EndDrain();
    for (auto& [name, info] : m_mapProcessInfo) {
        info.UpdateSpeed(now);
    }
    m_unattributed.UpdateSpeed(now);
}

void ProcessTrafficAccounting::EndDrain() {
    if (m_bInDrain) {
        m_tables.EndDrain();
        m_snapshot.EndDrain();
        m_bInDrain = false;
    }
}

}  // namespace tv
