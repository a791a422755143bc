// The guard is an advisory lock (flock) on a file of the lock's name in the
// user's runtime directory ($XDG_RUNTIME_DIR), or else in the program's home
// directory. The file is created owner-only and opened without following a
// link, so another user cannot plant a file or link there to block or
// redirect us. The descriptor is deliberately never closed: the lock lasts
// as long as the process, and the kernel drops it when the process ends.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/wide_text.h"
#include "log/log.h"

namespace tv {
namespace {

std::wstring LockDirectory(const std::wstring& fallbackDir) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::wstring dir = FromUtf8(runtime);
        if (dir.back() != L'/') {
            dir += L'/';
        }
        return dir;
    }
    return fallbackDir;
}

}  // namespace

std::wstring InstanceLockPath(const std::wstring& name, const std::wstring& fallbackDir) {
    return LockDirectory(fallbackDir) + name;
}

InstanceLockResult AcquireInstanceLock(const std::wstring& name, const std::wstring& fallbackDir) {
    if (name.empty() || name.find(L'/') != std::wstring::npos) {
        return InstanceLockResult::kFailed;
    }
    const std::string path = ToUtf8(InstanceLockPath(name, fallbackDir));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LogWarning(L"instance lock: cannot open %ls (errno %d)", FromUtf8(path).c_str(), errno);
        return InstanceLockResult::kFailed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        LogWarning(L"instance lock: %ls is not our own regular file", FromUtf8(path).c_str());
        return InstanceLockResult::kFailed;
    }
    if ((info.st_mode & 0077) != 0) {
        ::fchmod(fd, 0600);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? InstanceLockResult::kAlreadyRunning
                                    : InstanceLockResult::kFailed;
    }
    return InstanceLockResult::kAcquired;  // fd stays open on purpose
}

}  // namespace tv
