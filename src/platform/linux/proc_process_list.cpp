// The process snapshot from /proc.
#include "platform/linux/linux_services.h"
#include "platform/linux/proc_walk.h"

namespace tv {
namespace {

class ProcProcessLister final : public ProcessLister {
  public:
    bool TakeSnapshot(std::vector<ProcessListEntry>& entries) override {
        entries.clear();
        return linux_os::ForEachProcessId([&](std::uint32_t pid) {
            std::wstring name = linux_os::ExecutableNameOf(pid);
            if (!name.empty()) {  // empty: ended while we walked
                entries.push_back(ProcessListEntry{pid, std::move(name)});
            }
            return true;
        });
    }
};

}  // namespace

namespace linux_os {

std::unique_ptr<ProcessLister> CreateProcProcessLister() {
    return std::make_unique<ProcProcessLister>();
}

}  // namespace linux_os

}  // namespace tv
