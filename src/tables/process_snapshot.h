// Process id to executable file name, from the last process snapshot, which is
// taken again only when an id is not in it.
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
    std::wstring strExeFile;  // file name with extension, no directory
};

class ProcessSnapshot {
  public:
    // A null lister means no snapshot can be taken.
    explicit ProcessSnapshot(ProcessLister* lister) : m_pLister(lister) {}

    // The cached entry of pid, or from a fresh snapshot when the cache does not
    // know it. Never fails; a missing process gives bFound false.
    ProcessEntry GetProcessEntry(std::uint32_t pid);

    // Between these calls at most one snapshot is taken: ids that no process
    // has (the owner 0 of TIME-WAIT connections) must not cost a walk of every
    // process for each packet. Drains nest.
    void BeginDrain();
    void EndDrain();

  private:
    bool Refresh();

    std::mutex m_lock;
    ProcessLister* m_pLister;
    bool m_bSnapshotFailed = false;  // the last snapshot attempt failed
    std::map<std::uint32_t, ProcessEntry> mapProcessEntry;
    int m_iDrainDepth = 0;
    bool m_bRefreshedInDrain = false;
};

}  // namespace tv
