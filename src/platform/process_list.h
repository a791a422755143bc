// A snapshot of the running processes: id and executable file name. Names no
// OS type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv {

struct ProcessListEntry {
    std::uint32_t dwPid = 0;
    std::wstring strExeFile;  // file name with extension, no directory
};

class ProcessLister {
  public:
    virtual ~ProcessLister() = default;
    // Replaces entries with the processes running now; false when no snapshot
    // could be taken.
    virtual bool TakeSnapshot(std::vector<ProcessListEntry>& entries) = 0;
};

}  // namespace tv
