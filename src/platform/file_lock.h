// An advisory lock on a file that at most one holder at a time may have, for
// as long as it keeps the lock object (the system drops it when the process
// ends, however it ends). Processes of one user agree through it on which of
// them does a job (the usage history's recording).
#pragma once

#include <memory>
#include <string>

namespace tv {

class HeldFileLock {
  public:
    virtual ~HeldFileLock() = default;  // releases the lock
};

enum class FileLockResult {
    kAcquired,     // the lock is ours while the object lives
    kHeldByOther,  // another holder has it now
    kFailed,       // the file could not be made or locked (problem says why)
};

struct FileLockAttempt {
    FileLockResult result = FileLockResult::kFailed;
    std::unique_ptr<HeldFileLock> lock;  // set when acquired
    std::wstring problem;                // the path and the system's error when failed
};

}  // namespace tv
