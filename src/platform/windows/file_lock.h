// The Windows host's file locks (LockFileEx).
#pragma once

#include <string>

#include "platform/file_lock.h"

namespace tv::windows_os {

FileLockAttempt TryLockFileEx(const std::wstring& path);

}  // namespace tv::windows_os
