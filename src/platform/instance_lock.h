// The single-instance guard: a lock with a name that only one process at a
// time can hold. Once taken it stays held until the process ends, when the
// system releases it (nothing needs to close it).
#pragma once

#include <string>

namespace tv {

enum class InstanceLockResult {
    kAcquired,        // this process holds the lock now
    kAlreadyRunning,  // another holder has it
    kFailed,          // the lock could not be created or checked
};

// Takes the lock named name for the rest of the process's life. The lock
// lives in the user's runtime directory, or in fallbackDir (ending in a
// separator) where there is none. On kFailed, problem says what failed
// (the path and the system's error).
InstanceLockResult AcquireInstanceLock(const std::wstring& name, const std::wstring& fallbackDir,
                                       std::wstring& problem);

// Where the lock of that name lives (for messages and tests).
std::wstring InstanceLockPath(const std::wstring& name, const std::wstring& fallbackDir);

}  // namespace tv
