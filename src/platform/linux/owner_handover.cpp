#include "platform/linux/owner_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tv::linux_os {
namespace {

constexpr char kMagic[8] = {'t', 'v', 'o', 'w', 'n', 'e', 'r', '1'};
constexpr int kLoaderTimeoutMs = 15000;

struct Message {
    char magic[8];
    std::int32_t ok;
    char reason[500];
};

constexpr std::size_t kFdBytes = sizeof(int) * OwnerDescriptors::kCount;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

void OwnerDescriptors::Set(Index index, int fd) {
    if (m_fds[index] >= 0) {
        ::close(m_fds[index]);
    }
    m_fds[index] = fd;
}

bool OwnerDescriptors::Complete() const {
    for (int fd : m_fds) {
        if (fd < 0) {
            return false;
        }
    }
    return true;
}

void OwnerDescriptors::Close() {
    for (int& fd : m_fds) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

bool SendOwnerDescriptors(int socket, const OwnerDescriptors* fds, const std::string& reason) {
    Message message{};
    std::memcpy(message.magic, kMagic, sizeof kMagic);
    message.ok = fds != nullptr ? 1 : 0;
    std::strncpy(message.reason, reason.c_str(), sizeof message.reason - 1);
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(kFdBytes)] = {};
    if (fds != nullptr) {
        if (!fds->Complete()) {
            return false;
        }
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(kFdBytes);
        std::memcpy(CMSG_DATA(rights), fds->All().data(), kFdBytes);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof message);
}

bool ReceiveOwnerDescriptors(int socket, int timeoutMs, OwnerDescriptors& fds,
                             std::string& reason) {
    fds.Close();
    pollfd ready{socket, POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&ready, 1, timeoutMs);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) {
        reason = polled == 0 ? "the loader did not answer"
                             : "waiting for the loader: " + ErrnoText(errno);
        return false;
    }
    Message message{};
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(kFdBytes)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    // Whatever arrived is ours to close, also with a message that fails below.
    std::vector<int> received;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            received.resize(n);
            std::memcpy(received.data(), CMSG_DATA(c), n * sizeof(int));
        }
    }
    const bool whole = got == static_cast<ssize_t>(sizeof message) &&
                       std::memcmp(message.magic, kMagic, sizeof kMagic) == 0 &&
                       (header.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) == 0;
    if (whole && message.ok == 1 && received.size() == OwnerDescriptors::kCount) {
        for (std::size_t i = 0; i < received.size(); ++i) {
            fds.Set(static_cast<OwnerDescriptors::Index>(i), received[i]);
        }
        return true;
    }
    for (int fd : received) {
        ::close(fd);
    }
    if (got == 0) {
        reason = "the loader ended without an answer";
    } else if (!whole) {
        reason = "the loader's answer could not be read";
    } else {
        message.reason[sizeof message.reason - 1] = '\0';
        reason = message.reason[0] != '\0' ? message.reason : "the loader failed";
    }
    return false;
}

std::string FindOwnerLoader() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return std::string("/usr/libexec/tallyvane/") + kOwnerLoaderName;
    }
    const std::string dir = DirectoryOf(std::string(self, static_cast<std::size_t>(length)));
    const std::string beside = dir + "/" + kOwnerLoaderName;
    const std::string installed =
        (std::filesystem::path(dir) / "../libexec/tallyvane" / kOwnerLoaderName)
            .lexically_normal()
            .string();
    for (const std::string& candidate : {beside, installed}) {
        if (::access(candidate.c_str(), F_OK) == 0) {
            return candidate;
        }
    }
    // Where it should have been: an installed program's is in libexec.
    return std::filesystem::path(dir).filename() == "bin" ? installed : beside;
}

bool RunOwnerLoader(const std::string& path, OwnerDescriptors& fds, std::string& reason) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        reason = "cannot make a socket pair for the loader: " + ErrnoText(errno);
        return false;
    }
    int theirs = pair[1];
    if (theirs == kHandoverFd) {
        // dup2 onto itself would keep close-on-exec set.
        theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kHandoverFd + 1);
        ::close(pair[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, kHandoverFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(kOwnerLoaderName), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    if (spawned != 0) {
        ::close(pair[0]);
        if (spawned == ENOENT) {
            reason = "the kernel programs' loader " + path + " is missing";
        } else if (spawned == EACCES || spawned == EPERM) {
            reason = "this user may not run " + path +
                     " (root and the members of the group tallyvane may)";
        } else {
            reason = "cannot run " + path + ": " + ErrnoText(spawned);
        }
        return false;
    }
    const bool ok = ReceiveOwnerDescriptors(pair[0], kLoaderTimeoutMs, fds, reason);
    ::close(pair[0]);
    if (!ok) {
        ::kill(pid, SIGKILL);  // one that did not answer in time
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ok;
}

}  // namespace tv::linux_os
