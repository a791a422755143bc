#include "tables/process_snapshot.h"

#include <vector>

#include "log/log.h"

namespace tv {

bool ProcessSnapshot::Refresh() {
    LogDebug(L"CreateToolhelp32Snapshot");
    std::vector<ProcessListEntry> entries;
    if (m_pLister == nullptr || !m_pLister->TakeSnapshot(entries)) {
        m_bSnapshotFailed = true;
        LogWarning(L"CreateToolhelp32Snapshot failed.");
        return false;
    }
    m_bSnapshotFailed = false;
    mapProcessEntry.clear();
    for (ProcessListEntry& entry : entries) {
        // When two entries carry one id, the first stays.
        mapProcessEntry.try_emplace(entry.dwPid,
                                    ProcessEntry{true, entry.dwPid, std::move(entry.strExeFile)});
    }
    return true;
}

ProcessEntry ProcessSnapshot::GetProcessEntry(std::uint32_t pid) {
    std::lock_guard guard(m_lock);
    bool refreshed = false;
    for (;;) {
        if (m_bSnapshotFailed) {
            LogWarning(L"CreateToolhelp32Snapshot failed.");
        } else if (auto it = mapProcessEntry.find(pid); it != mapProcessEntry.end()) {
            return it->second;
        }
        if (refreshed || (m_iDrainDepth > 0 && m_bRefreshedInDrain)) {
            LogDebug(L"未找到对应的进程:%d", static_cast<int>(pid));
            return ProcessEntry{};
        }
        LogDebug(L"CreateToolhelp32Snapshot");
        refreshed = true;
        m_bRefreshedInDrain = m_iDrainDepth > 0;
        if (!Refresh()) {
            LogDebug(L"未找到对应的进程:%d", static_cast<int>(pid));
            return ProcessEntry{};
        }
    }
}

void ProcessSnapshot::BeginDrain() {
    std::lock_guard guard(m_lock);
    if (m_iDrainDepth++ == 0) {
        m_bRefreshedInDrain = false;
    }
}

void ProcessSnapshot::EndDrain() {
    std::lock_guard guard(m_lock);
    if (m_iDrainDepth > 0 && --m_iDrainDepth == 0) {
        m_bRefreshedInDrain = false;
    }
}

}  // namespace tv
