// The Linux host's file locks (flock).
#pragma once

#include <string>

#include "platform/file_lock.h"

namespace tv::linux_os {

FileLockAttempt TryFlock(const std::wstring& path);

}  // namespace tv::linux_os
