// The guard is an advisory lock (flock) on a file of the lock's name in the
// user's runtime directory ($XDG_RUNTIME_DIR), or else in the program's home
// directory. A runtime directory that is named but cannot be used (missing,
// not a directory, not writable) gives way to a private directory of the
// user's own in the temporary folder, made owner-only and checked to be ours
// before it is used. The file is created owner-only and opened without
// following a link, so another user cannot plant a file or link there to
// block or redirect us. The descriptor is deliberately never closed: the
// lock lasts as long as the process, and the kernel drops it when the
// process ends.
#include "platform/linux/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/wide_text.h"
#include "log/log.h"

namespace tv {
namespace {

std::wstring ErrorText(int error) {
    return FromUtf8(std::strerror(error));
}

std::wstring WithSeparator(std::wstring dir) {
    if (dir.empty() || dir.back() != L'/') {
        dir += L'/';
    }
    return dir;
}

// Empty when dir is a directory we may create files in; else why not.
std::wstring DirectoryProblem(const std::string& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        return ErrorText(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return L"not a directory";
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        return ErrorText(errno);
    }
    return {};
}

// $TMPDIR/tallyvane-<uid>/, created owner-only; empty when it cannot be made
// or is not a directory of our own that only we can use.
std::wstring PrivateRuntimeDirectory() {
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
        temp = "/tmp";
    }
    const std::string dir = (temp / ("tallyvane-" + std::to_string(::geteuid()))).string();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0077) != 0) {
        return {};
    }
    return WithSeparator(FromUtf8(dir));
}

std::wstring LockDirectory(const std::wstring& fallbackDir) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return fallbackDir;
    }
    const std::wstring problem = DirectoryProblem(runtime);
    if (problem.empty()) {
        return WithSeparator(FromUtf8(runtime));
    }
    const std::wstring own = PrivateRuntimeDirectory();
    LogWarning(L"instance lock: the runtime directory %ls cannot be used (%ls); using %ls",
               FromUtf8(runtime).c_str(), problem.c_str(),
               own.empty() ? L"nothing (no private directory could be made)" : own.c_str());
    // Without a private directory the lock is tried where the runtime
    // directory says, and fails there with its own reason.
    return own.empty() ? WithSeparator(FromUtf8(runtime)) : own;
}

}  // namespace

std::wstring InstanceLockPath(const std::wstring& name, const std::wstring& fallbackDir) {
    return LockDirectory(fallbackDir) + name;
}

InstanceLockResult AcquireInstanceLock(const std::wstring& name, const std::wstring& fallbackDir,
                                       std::wstring& problem) {
    if (name.empty() || name.find(L'/') != std::wstring::npos) {
        problem = L"the lock name \"" + name + L"\" is not a file name";
        return InstanceLockResult::kFailed;
    }
    const std::wstring widePath = InstanceLockPath(name, fallbackDir);
    const std::string path = ToUtf8(widePath);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = L"cannot open " + widePath + L": " + ErrorText(errno);
        LogWarning(L"instance lock: %ls", problem.c_str());
        return InstanceLockResult::kFailed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        problem = widePath + L" is not our own regular file";
        LogWarning(L"instance lock: %ls", problem.c_str());
        return InstanceLockResult::kFailed;
    }
    if ((info.st_mode & 0077) != 0) {
        ::fchmod(fd, 0600);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return InstanceLockResult::kAlreadyRunning;
        }
        problem = L"cannot lock " + widePath + L": " + ErrorText(error);
        return InstanceLockResult::kFailed;
    }
    return InstanceLockResult::kAcquired;  // fd stays open on purpose
}

}  // namespace tv
