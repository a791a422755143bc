// The single-instance guard: a lock with a name that only one process at a
// time can hold. Once taken it stays held until the process ends, when the
// system releases it (nothing needs to close it). Platform::AcquireInstanceLock
// takes it; each OS layer makes it of its own means.
#pragma once

namespace tv {

enum class InstanceLockResult {
    kAcquired,        // this process holds the lock now
    kAlreadyRunning,  // another holder has it
    kFailed,          // the lock could not be created or checked
};

}  // namespace tv
