/*
 * Carries the loader's verdict and the descriptors of its loaded kernel programs across a Unix
 * socket pair, in one SCM_RIGHTS message. RunLoader starts the loader found by FindOwnerLoader,
 * with its end of the pair as descriptor 3. ReceiveLoaderAnswer then waits for one fixed-size
 * Message and sorts the passed descriptors into CounterDescriptors and OwnerDescriptors, while
 * SendLoaderAnswer is the loader's side and packs them. Only their order ties each descriptor to
 * its slot, so both sides must keep it: the counter's fixed slots, then an ingress and egress pair
 * per link, then the owners' slots. The holder classes own their descriptors and close each one
 * when it is replaced, on Close, or on destruction.
 */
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
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tv::linux_os {
namespace {

// Leads every message; a receiver rejects any message whose first eight bytes differ, so a peer
// with another layout is never read.
constexpr char kMagic[8] = {'t', 'v', 'l', 'o', 'a', 'd', '0', '2'};
// How long RunLoader waits for the answer before killing the loader: 15000 ms, 15 seconds.
constexpr int kLoaderTimeoutMs = 15000;

// The whole payload, sent as one packet; both sides use this struct, so its size also proves a
// whole message arrived. The loaded flags are 1 or 0, and linkIfindex holds linkCount interface
// indexes whose descriptor pairs follow the counter's slots in the same order.
struct Message {
    char magic[8];
    std::int32_t counterLoaded;
    std::int32_t ownersLoaded;
    std::uint32_t linkCount;
    std::uint32_t linkIfindex[kHandedLinksAtMost];
    char counterReason[400];
    char ownersReason[400];
};

// Bound on descriptors per message, sizing the control buffers: 7 counter slots + 2 × 64 links + 9
// owner slots = 144.
constexpr std::size_t kMostFds =
    CounterDescriptors::kCount + 2 * kHandedLinksAtMost + OwnerDescriptors::kCount;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// "/opt/x/bin/meter" gives "/opt/x/bin"; a path with no slash gives ".".
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Marks the slot -1 after closing, so a second call or a later Close does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Copies at most size - 1 bytes and always terminates; a 500-character reason keeps its first 399
// in a 400-byte field.
void CopyText(char* to, std::size_t size, const std::string& text) {
    std::strncpy(to, text.c_str(), size - 1);
    to[size - 1] = '\0';
}

// Terminates the received field before reading it, since the bytes that arrived need not contain a
// terminator; an empty field yields the fallback text.
std::string TextOf(char* text, std::size_t size, const char* otherwise) {
    text[size - 1] = '\0';
    return text[0] != '\0' ? std::string(text) : std::string(otherwise);
}

}  // namespace

// Setting -1 simply empties the slot.
void OwnerDescriptors::Set(Index index, int fd) {
    CloseFd(m_fds[index]);
    m_fds[index] = fd;
}

// True only when every slot holds a descriptor; SendLoaderAnswer refuses to send an incomplete
// part.
bool OwnerDescriptors::Complete() const {
    for (int fd : m_fds) {
        if (fd < 0) {
            return false;
        }
    }
    return true;
}

// Leaves every slot at -1, so the object can be refilled or destroyed without closing anything
// twice.
void OwnerDescriptors::Close() {
    for (int& fd : m_fds) {
        CloseFd(fd);
    }
}

void CounterDescriptors::Set(Index index, int fd) {
    CloseFd(m_fds[index]);
    m_fds[index] = fd;
}

// A repeated ifindex adds a second entry; Unlink removes only the first match.
void CounterDescriptors::AddLink(unsigned ifindex, int ingress, int egress) {
    m_links.push_back({ifindex, ingress, egress});
}

bool CounterDescriptors::Unlink(unsigned ifindex) {
    for (auto it = m_links.begin(); it != m_links.end(); ++it) {
        if (it->ifindex == ifindex) {
            CloseFd(it->ingress);
            CloseFd(it->egress);
            m_links.erase(it);
            return true;
        }
    }
    return false;
}

// Besides the fixed slots, each link needs both descriptors, and the link count must fit one
// message's linkIfindex array (64), which SendLoaderAnswer relies on when writing it.
bool CounterDescriptors::Complete() const {
    for (int fd : m_fds) {
        if (fd < 0) {
            return false;
        }
    }
    for (const Link& link : m_links) {
        if (link.ingress < 0 || link.egress < 0) {
            return false;
        }
    }
    return m_links.size() <= kHandedLinksAtMost;
}

void CounterDescriptors::Close() {
    for (int& fd : m_fds) {
        CloseFd(fd);
    }
    for (Link& link : m_links) {
        CloseFd(link.ingress);
        CloseFd(link.egress);
    }
    m_links.clear();
}

bool SendLoaderAnswer(int socket, const LoaderAnswer& answer) {
    // Zeroing leaves the loaded flags and linkCount at 0 for parts not loaded, and the unused
    // reason bytes at zero.
    Message message{};
    std::memcpy(message.magic, kMagic, sizeof kMagic);
    std::vector<int> fds;
    // Descriptors are appended in the order the receiver consumes them: counter slots, each link's
    // ingress then egress, then owner slots.
    if (answer.counterLoaded) {
        // An incomplete part sends nothing at all, so no message ever carries a slot holding -1.
        if (!answer.counter.Complete()) {
            return false;
        }
        fds.insert(fds.end(), answer.counter.All().begin(), answer.counter.All().end());
        for (const CounterDescriptors::Link& link : answer.counter.Links()) {
            // Complete() has bounded the links at kHandedLinksAtMost, so linkCount cannot run past
            // the array.
            message.linkIfindex[message.linkCount++] = link.ifindex;
            fds.push_back(link.ingress);
            fds.push_back(link.egress);
        }
        message.counterLoaded = 1;
    }
    if (answer.ownersLoaded) {
        if (!answer.owners.Complete()) {
            return false;
        }
        fds.insert(fds.end(), answer.owners.All().begin(), answer.owners.All().end());
        message.ownersLoaded = 1;
    }
    // Both reasons are sent whatever the outcome; the receiver reads a reason only for a part
    // marked not loaded.
    CopyText(message.counterReason, sizeof message.counterReason, answer.counterReason);
    CopyText(message.ownersReason, sizeof message.ownersReason, answer.ownersReason);
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Sized for the most descriptors a message can carry; only CMSG_SPACE(bytes) of it is passed,
    // and with no descriptors no control data is attached at all.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostFds)] = {};
    if (!fds.empty()) {
        const std::size_t bytes = fds.size() * sizeof(int);
        header.msg_control = control;
        header.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(bytes);
        std::memcpy(CMSG_DATA(rights), fds.data(), bytes);
    }
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE; EINTR retries,
        // and success means the whole struct went as one record.
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof message);
}

bool ReceiveLoaderAnswer(int socket, int timeoutMs, LoaderAnswer& answer, std::string& reason) {
    // Empties both holders first, so on any false return the answer holds no descriptors and no
    // part is marked loaded.
    answer.counter.Close();
    answer.owners.Close();
    answer.counterLoaded = answer.ownersLoaded = false;
    pollfd ready{socket, POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&ready, 1, timeoutMs);
    } while (polled < 0 && errno == EINTR);
    // 0 is the timeout; a negative value is a poll error other than EINTR.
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
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostFds)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do {
        // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it arrives.
        got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    // Whatever arrived is ours to close, also with a message that fails below.
    std::vector<int> received;
    // Collects descriptors from every SCM_RIGHTS block before the message is validated, so all of
    // them can be closed if it is rejected.
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // The count is the block's length minus its header, in ints: a block carrying 16
            // descriptors has cmsg_len CMSG_LEN(0) + 64, giving 64 / 4 = 16.
            const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const std::size_t at = received.size();
            received.resize(at + n);
            std::memcpy(received.data() + at, CMSG_DATA(c), n * sizeof(int));
        }
    }
    // A message is accepted only if it is exactly one struct long, starts with kMagic, lost
    // neither payload nor control data to truncation, and names no more links than the array
    // holds.
    const bool whole = got == static_cast<ssize_t>(sizeof message) &&
                       std::memcmp(message.magic, kMagic, sizeof kMagic) == 0 &&
                       (header.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) == 0 &&
                       message.linkCount <= kHandedLinksAtMost;
    // The count the flags promise; with the counter loaded with 2 links and the owners loaded it
    // is 7 + 4 + 9 = 20. A flag other than exactly 1 counts as not loaded.
    const std::size_t expected =
        (message.counterLoaded == 1 ? CounterDescriptors::kCount + 2 * message.linkCount : 0) +
        (message.ownersLoaded == 1 ? OwnerDescriptors::kCount : 0);
    if (!whole || received.size() != expected) {
        for (int fd : received) {
            ::close(fd);
        }
        // got 0 means the loader closed its end without sending.
        reason = got == 0 ? "the loader ended without an answer"
                          : "the loader's answer could not be read";
        return false;
    }
    // Consumes descriptors in the sender's order; the count check above keeps next within
    // received.
    std::size_t next = 0;
    if (message.counterLoaded == 1) {
        for (int i = 0; i < CounterDescriptors::kCount; ++i) {
            answer.counter.Set(static_cast<CounterDescriptors::Index>(i), received[next++]);
        }
        for (std::uint32_t i = 0; i < message.linkCount; ++i) {
            answer.counter.AddLink(message.linkIfindex[i], received[next], received[next + 1]);
            next += 2;
        }
        answer.counterLoaded = true;
    } else {
        // A part not loaded gets the loader's reason, or a general one when the loader sent empty
        // text.
        answer.counterReason =
            TextOf(message.counterReason, sizeof message.counterReason, "the loader failed");
    }
    if (message.ownersLoaded == 1) {
        for (int i = 0; i < OwnerDescriptors::kCount; ++i) {
            answer.owners.Set(static_cast<OwnerDescriptors::Index>(i), received[next++]);
        }
        answer.ownersLoaded = true;
    } else {
        answer.ownersReason =
            TextOf(message.ownersReason, sizeof message.ownersReason, "the loader failed");
    }
    return true;
}

std::string FindOwnerLoader() {
    char self[PATH_MAX];
    // readlink does not terminate, so the returned length bounds the string; on failure the
    // installed location is assumed.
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
    // The first one that exists wins, so a copy beside the program takes precedence over the
    // installed one.
    for (const std::string& candidate : {beside, installed}) {
        if (::access(candidate.c_str(), F_OK) == 0) {
            return candidate;
        }
    }
    // Where it should have been: an installed program's is in libexec.
    return std::filesystem::path(dir).filename() == "bin" ? installed : beside;
}

bool RunLoader(const std::string& path, bool counter, bool owners, LoaderAnswer& answer,
               std::string& reason) {
    // pair[0] stays with the meter and pair[1] goes to the child; SOCK_CLOEXEC keeps both ends out
    // of other programs, while the dup2 action gives the child a descriptor 3 without that flag.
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
    // The child starts with no blocked signals and every signal at its default action, whatever
    // the meter has blocked or ignored.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // argv[0] is the loader's file name, followed by the counter part, then the owners part, for
    // each part asked for.
    std::vector<char*> argv = {const_cast<char*>(kOwnerLoaderName)};
    if (counter) {
        argv.push_back(const_cast<char*>(kCounterPart));
    }
    if (owners) {
        argv.push_back(const_cast<char*>(kOwnersPart));
    }
    argv.push_back(nullptr);
    // An empty environment, so nothing of the meter's environment reaches the loader.
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    // With the parent's copy of the child's end closed, a loader that exits without sending makes
    // recvmsg return 0 at once instead of the wait running to the timeout.
    if (spawned != 0) {
        ::close(pair[0]);
        // posix_spawn returns the failure code itself, so it is mapped to a reason here without
        // consulting errno.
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
    // The received descriptors are independent of pair[0], which is closed either way.
    const bool ok = ReceiveLoaderAnswer(pair[0], kLoaderTimeoutMs, answer, reason);
    ::close(pair[0]);
    if (!ok) {
        ::kill(pid, SIGKILL);  // one that did not answer in time
    }
    // Reaps the loader after either outcome; a loader that answered is waited for until it exits.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ok;
}

}  // namespace tv::linux_os
