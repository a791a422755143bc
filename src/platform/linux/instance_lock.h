// The Linux single-instance guard: an advisory lock on a file of the lock's
// name in the user's runtime directory.
#pragma once

#include <string>

#include "platform/instance_lock.h"

namespace tv {

// Takes the lock named name for the rest of the process's life. The lock
// lives in the user's runtime directory, or in fallbackDir (ending in a
// separator) where there is none. On kFailed, problem says what failed
// (the path and the system's error).
InstanceLockResult AcquireInstanceLock(const std::wstring& name, const std::wstring& fallbackDir,
                                       std::wstring& problem);

// Where the lock of that name lives (for messages and tests).
std::wstring InstanceLockPath(const std::wstring& name, const std::wstring& fallbackDir);

}  // namespace tv
