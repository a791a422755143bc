// A snapshot of the running processes: id, executable file name and start
// time. Names no OS type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv {

struct ProcessListEntry {
    std::uint32_t dwPid = 0;
    std::wstring strExeFile;  // file name with extension, no directory
    // When the process started, in the system's own units (0 when unknown).
    // With the id it names one process: an id the system hands on to a new
    // process comes with another start time.
    std::uint64_t qwStartTime = 0;
};

class ProcessLister {
  public:
    virtual ~ProcessLister() = default;
    // Replaces entries with the processes running now; false when no snapshot
    // could be taken.
    virtual bool TakeSnapshot(std::vector<ProcessListEntry>& entries) = 0;
    // The process that has pid now, named as a snapshot would list it: a
    // process that has started another program since (exec) gives that
    // program's name. False when no process has the id. Platforms answer it
    // with a look at that one process; this fallback takes a whole snapshot.
    virtual bool Identify(std::uint32_t pid, ProcessListEntry& entry) {
        std::vector<ProcessListEntry> entries;
        if (!TakeSnapshot(entries)) {
            return false;
        }
        for (ProcessListEntry& e : entries) {
            if (e.dwPid == pid) {
                entry = std::move(e);
                return true;
            }
        }
        return false;
    }
};

}  // namespace tv
