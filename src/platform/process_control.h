// Opening a process so that the handle keeps naming that very process, and
// ending it through that handle. Names no OS type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tv {

class OpenedProcess {
  public:
    virtual ~OpenedProcess() = default;
    // The executable file name of the opened process now; empty when the
    // process has ended since it was opened.
    virtual std::wstring ExecutableName() = 0;
    // True once the process has ended (also while its parent has not yet
    // collected it): ending it again would do nothing.
    virtual bool HasExited() = 0;
    // Ends the process at once; false on failure. Success means only that the
    // request was delivered: a process may ignore it (the first process of a
    // container) or take long to go (stuck in the kernel).
    virtual bool Terminate() = 0;
    // Waits up to timeoutMs for the process to have ended; true once it has.
    virtual bool WaitForExit(int timeoutMs) = 0;
};

class ProcessControl {
  public:
    virtual ~ProcessControl() = default;
    // Null when there is no such process or it may not be opened.
    virtual std::unique_ptr<OpenedProcess> Open(std::uint32_t pid) = 0;
    // The id of the process this program runs in.
    virtual std::uint32_t OwnProcessId() = 0;
};

}  // namespace tv
