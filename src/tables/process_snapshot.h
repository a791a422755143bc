// Process id to executable file name, from the last process snapshot, which is
// taken again only when an id is not in it. A cached id is checked against
// the process that has it now once per drain, so that an id whose process
// started another program, ended, or went to a new process is never answered
// with the name it had before.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/process_list.h"

namespace tv {

struct ProcessEntry {
    bool bFound = false;  // false: no such process (the name is then empty)
    std::uint32_t dwPid = 0;
    std::wstring strExeFile;        // file name with extension, no directory
    std::uint64_t qwStartTime = 0;  // as the process list gives it
};

class ProcessSnapshot {
  public:
    // A null lister means no snapshot can be taken.
    explicit ProcessSnapshot(ProcessLister* lister) : m_pLister(lister) {}

    // The entry of the process that has pid now: from the cache, checked
    // against that one process once per drain, or from a fresh snapshot when
    // the cache does not know the id. Never fails; a missing process gives
    // bFound false.
    ProcessEntry GetProcessEntry(std::uint32_t pid);

    // Between these calls at most one snapshot is taken, and each cached id is
    // checked once: ids that no process has (the owner 0 of TIME-WAIT
    // connections) must not cost a walk of every process for each packet.
    // Outside them each call is a drain of its own. Drains nest.
    void BeginDrain();
    void EndDrain();

  private:
    struct CachedEntry {
        ProcessEntry entry;
        std::uint64_t qwCheckedInDrain = 0;  // the drain that last saw the process
    };

    bool Refresh();
    // Whether the cached id still has a process; its entry then names the
    // process it is now.
    bool Recheck(std::map<std::uint32_t, CachedEntry>::iterator it);

    std::mutex m_lock;
    ProcessLister* m_pLister;
    bool m_bSnapshotFailed = false;  // the last snapshot attempt failed
    std::map<std::uint32_t, CachedEntry> mapProcessEntry;
    int m_iDrainDepth = 0;
    std::uint64_t m_qwDrain = 0;  // the drain under way (outside one: the call)
    bool m_bRefreshedInDrain = false;
};

}  // namespace tv
