/*
 * Tells which process an id belongs to, from a cached process list taken through m_pLister.
 * GetProcessEntry confirms a cached entry through Recheck at most once per drain, and an id
 * missing from the cache costs at most one Refresh per drain before it answers with an empty
 * ProcessEntry. BeginDrain and EndDrain nest by a depth count, and outside them each lookup is a
 * drain of its own. The three public calls take m_lock.
 */
#include "tables/process_snapshot.h"

#include <vector>

#include "log/log.h"

namespace tv {

bool ProcessSnapshot::Refresh() {
    LogDebug(L"CreateToolhelp32Snapshot");
    std::vector<ProcessListEntry> entries;
    // A failure keeps the old map, but GetProcessEntry does not read it while m_bSnapshotFailed is
    // set.
    if (m_pLister == nullptr || !m_pLister->TakeSnapshot(entries)) {
        m_bSnapshotFailed = true;
        LogWarning(L"CreateToolhelp32Snapshot failed.");
        return false;
    }
    m_bSnapshotFailed = false;
    mapProcessEntry.clear();
    for (ProcessListEntry& entry : entries) {
        // When two entries carry one id, the first stays.
        mapProcessEntry.try_emplace(
            entry.dwPid, CachedEntry{ProcessEntry{true, entry.dwPid, std::move(entry.strExeFile),
                                                  entry.qwStartTime},
                                     m_qwDrain});
    }
    return true;
}

bool ProcessSnapshot::Recheck(std::map<std::uint32_t, CachedEntry>::iterator it) {
    const std::uint32_t pid = it->first;
    ProcessListEntry now;
    if (m_pLister == nullptr || !m_pLister->Identify(pid, now)) {
        // The iterator is gone after this, so a false return must not be followed by any use of
        // it.
        mapProcessEntry.erase(it);
        return false;
    }
    ProcessEntry& cached = it->second.entry;
    if (now.qwStartTime != cached.qwStartTime || now.strExeFile != cached.strExeFile) {
        // Another program (exec), or a new process that was given the id.
        LogDebug(L"process %d is now %ls", static_cast<int>(pid), now.strExeFile.c_str());
        cached = ProcessEntry{true, pid, std::move(now.strExeFile), now.qwStartTime};
    }
    it->second.qwCheckedInDrain = m_qwDrain;
    return true;
}

ProcessEntry ProcessSnapshot::GetProcessEntry(std::uint32_t pid) {
    std::lock_guard guard(m_lock);
    // Outside a drain a new drain number makes every cached entry due for a Recheck and allows one
    // Refresh again.
    if (m_iDrainDepth == 0) {
        ++m_qwDrain;
        m_bRefreshedInDrain = false;
    }
    // At most two passes: a miss refreshes once, and a second miss finds m_bRefreshedInDrain set
    // and returns.
    for (;;) {
        if (m_bSnapshotFailed) {
            LogWarning(L"CreateToolhelp32Snapshot failed.");
        } else if (auto it = mapProcessEntry.find(pid); it != mapProcessEntry.end()) {
            if (it->second.qwCheckedInDrain == m_qwDrain || Recheck(it)) {
                return it->second.entry;
            }
            // The process has ended: no snapshot would list it.
            LogDebug(L"未找到对应的进程:%d", static_cast<int>(pid));
            return ProcessEntry{};
        }
        if (m_bRefreshedInDrain) {
            LogDebug(L"未找到对应的进程:%d", static_cast<int>(pid));
            return ProcessEntry{};
        }
        LogDebug(L"CreateToolhelp32Snapshot");
        m_bRefreshedInDrain = true;
        if (!Refresh()) {
            LogDebug(L"未找到对应的进程:%d", static_cast<int>(pid));
            return ProcessEntry{};
        }
    }
}

void ProcessSnapshot::BeginDrain() {
    std::lock_guard guard(m_lock);
    if (m_iDrainDepth++ == 0) {
        ++m_qwDrain;
        m_bRefreshedInDrain = false;
    }
}

void ProcessSnapshot::EndDrain() {
    std::lock_guard guard(m_lock);
    // An unmatched EndDrain leaves the depth at 0.
    if (m_iDrainDepth > 0 && --m_iDrainDepth == 0) {
        m_bRefreshedInDrain = false;
    }
}

}  // namespace tv
