// The process snapshot from /proc.
#include "platform/linux/capabilities.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/proc_walk.h"

namespace tv {
namespace {

// The entry of pid as it is now; false when it is gone.
bool EntryOf(std::uint32_t pid, ProcessListEntry& entry) {
    std::uint64_t startTime = 0;
    if (!linux_os::StartTimeOf(pid, startTime)) {
        return false;
    }
    std::wstring name = linux_os::ExecutableNameOf(pid);
    if (name.empty()) {  // ended while we looked
        return false;
    }
    entry = ProcessListEntry{pid, std::move(name), startTime};
    return true;
}

class ProcProcessLister final : public ProcessLister {
  public:
    // Another user's executable is seen only with the rights to, in force
    // for the walk or the look alone.
    bool TakeSnapshot(std::vector<ProcessListEntry>& entries) override {
        const linux_os::RaisedCapabilities seeAll(linux_os::kSeeAllProcessesCapabilities);
        entries.clear();
        return linux_os::ForEachProcessId([&](std::uint32_t pid) {
            ProcessListEntry entry;
            if (EntryOf(pid, entry)) {
                entries.push_back(std::move(entry));
            }
            return true;
        });
    }

    // One process: its stat line and its executable link, a few microseconds.
    bool Identify(std::uint32_t pid, ProcessListEntry& entry) override {
        const linux_os::RaisedCapabilities seeAll(linux_os::kSeeAllProcessesCapabilities);
        return EntryOf(pid, entry);
    }
};

}  // namespace

namespace linux_os {

std::unique_ptr<ProcessLister> CreateProcProcessLister() {
    return std::make_unique<ProcProcessLister>();
}

}  // namespace linux_os

}  // namespace tv
