#include "platform/linux/posix_shared_memory.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/wide_text.h"
#include "log/log.h"

namespace tv {
namespace {

constexpr int kAttempts = 4;

// The block is read and written through its descriptor, not mapped: a block
// another process has made smaller then gives fewer bytes instead of a fault.
class PosixSharedMemory final : public SharedMemoryBlock {
  public:
    PosixSharedMemory(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}

    ~PosixSharedMemory() override;

    std::size_t Size() override {
        struct stat st {};
        return ::fstat(m_fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size)
                                                         : 0;
    }
    std::size_t Read(std::uint8_t* bytes, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(m_fd, bytes + done, count - done, static_cast<off_t>(done));
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
    bool Write(const std::uint8_t* bytes, std::size_t count) override {
        if (count > Size()) {
            return false;  // a write past the end would grow the block
        }
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pwrite(m_fd, bytes + done, count - done, static_cast<off_t>(done));
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    std::string m_path;
    int m_fd;
};

bool SameObject(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Whether the name still leads to the block behind fd (it may have been
// removed, or removed and made anew, since fd was opened).
bool NameRefersTo(const std::string& path, int fd) {
    const int other = ::shm_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (other < 0) {
        return false;
    }
    const bool same = SameObject(fd, other);
    ::close(other);
    return same;
}

PosixSharedMemory::~PosixSharedMemory() {
    // Holding the only lock means nobody else uses the block: remove the name.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && NameRefersTo(m_path, m_fd)) {
        ::shm_unlink(m_path.c_str());
    }
    ::close(m_fd);
}

enum class Join { kJoined, kGone, kRefused };

// Takes a holder's lock on an opened block and checks that the name is still
// its own. An existing block that no other process holds is a leftover: it is
// removed and counts as gone.
Join JoinHolders(const std::string& path, int fd, bool created) {
    if (::flock(fd, LOCK_SH) != 0) {
        return Join::kRefused;
    }
    if (!NameRefersTo(path, fd)) {
        return Join::kGone;
    }
    if (!created) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::shm_unlink(path.c_str());
            return Join::kGone;
        }
        // A failed conversion may have dropped our shared lock: take it again.
        if (::flock(fd, LOCK_SH) != 0) {
            return Join::kRefused;
        }
    }
    return Join::kJoined;
}

// Accepts only a regular file owned by this user, and keeps it private to us.
bool CheckOwner(int fd, const std::string& path, struct stat& st) {
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        const std::wstring name = FromUtf8(path);
        LogWarning(L"Shared memory %ls belongs to another user; it is not used.", name.c_str());
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    return true;
}

std::unique_ptr<SharedMemoryBlock> OpenBlock(const std::string& path, int fd) {
    return std::make_unique<PosixSharedMemory>(path, fd);
}

struct OpenResult {
    std::unique_ptr<SharedMemoryBlock> block;
    bool refused = false;  // it exists but may not be used
};

OpenResult OpenExisting(const std::string& path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::shm_open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) {
            return {};
        }
        struct stat st {};
        if (!CheckOwner(fd, path, st)) {
            ::close(fd);
            return {nullptr, true};
        }
        switch (JoinHolders(path, fd, false)) {
            case Join::kJoined:
                return {OpenBlock(path, fd)};
            case Join::kRefused:
                ::close(fd);
                return {nullptr, true};
            case Join::kGone:
                ::close(fd);
                break;
        }
    }
    return {};
}

}  // namespace

std::string PosixSharedMemoryPath(const std::wstring& name) {
    if (name.empty() || name.size() > 200 || name.find_first_of(L"/\\") != std::wstring::npos ||
        name.find(L'\0') != std::wstring::npos) {
        return {};
    }
    // The names are machine-wide: each user has a block of their own, which
    // another user can neither take nor block.
    return "/" + ToUtf8(name) + "." + std::to_string(::geteuid());
}

std::unique_ptr<SharedMemoryBlock> OpenPosixSharedMemory(const std::wstring& name) {
    const std::string path = PosixSharedMemoryPath(name);
    if (path.empty()) {
        return nullptr;
    }
    return OpenExisting(path).block;
}

std::unique_ptr<SharedMemoryBlock> CreatePosixSharedMemory(const std::wstring& name,
                                                           std::size_t size) {
    const std::string path = PosixSharedMemoryPath(name);
    if (path.empty() || size == 0) {
        return nullptr;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd =
            ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST) {
                return nullptr;
            }
            OpenResult existing = OpenExisting(path);
            if (existing.block || existing.refused) {
                return std::move(existing.block);
            }
            continue;  // it went away meanwhile: create it
        }
        // The umask may have taken away our own access; nobody else gets any.
        if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::shm_unlink(path.c_str());
            ::close(fd);
            return nullptr;
        }
        switch (JoinHolders(path, fd, true)) {
            case Join::kJoined:
                return OpenBlock(path, fd);
            case Join::kRefused:
                ::shm_unlink(path.c_str());
                ::close(fd);
                return nullptr;
            case Join::kGone:
                ::close(fd);
                break;
        }
    }
    return nullptr;
}

}  // namespace tv
