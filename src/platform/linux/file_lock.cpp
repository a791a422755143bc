// Advisory file locks (flock): one holder per file across the user's
// processes, dropped by the kernel when the holder's descriptor closes or its
// process ends, so that a crashed holder never leaves a lock behind. The file
// is opened without following a link and must be a regular file of our own,
// so that another user cannot plant one there to block or redirect us.
#include "platform/linux/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/wide_text.h"

namespace tv::linux_os {
namespace {

class FlockHeld final : public HeldFileLock {
  public:
    explicit FlockHeld(int fd) : m_fd(fd) {}
    ~FlockHeld() override { ::close(m_fd); }  // closing drops the lock
    FlockHeld(const FlockHeld&) = delete;
    FlockHeld& operator=(const FlockHeld&) = delete;

  private:
    int m_fd;
};

std::wstring Failure(const std::wstring& what, const std::wstring& path, int error) {
    return what + L" " + path + L": " + FromUtf8(std::strerror(error));
}

}  // namespace

FileLockAttempt TryFlock(const std::wstring& path) {
    FileLockAttempt attempt;
    const std::string narrow = ToUtf8(path);
    const int fd = ::open(narrow.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        attempt.problem = Failure(L"cannot open", path, errno);
        return attempt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        attempt.problem = path + L" is not our own regular file";
        return attempt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            attempt.result = FileLockResult::kHeldByOther;
        } else {
            attempt.problem = Failure(L"cannot lock", path, error);
        }
        return attempt;
    }
    attempt.result = FileLockResult::kAcquired;
    attempt.lock = std::make_unique<FlockHeld>(fd);
    return attempt;
}

}  // namespace tv::linux_os
