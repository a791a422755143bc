/*
 * Dumps the kernel's IPv4 and IPv6 socket tables over a NETLINK_SOCK_DIAG socket. Each family gets
 * its own socket and a single dump request. The replies are read until NLMSG_DONE or an error, and
 * each inet_diag_msg becomes a DiagSocket appended to the caller's vector. DumpInetSockets clears
 * the vector, dumps IPv4 first and then IPv6, and drops any IPv6 part when the kernel has no IPv6
 * diagnostics. Failures come back as positive errno values.
 */
#include "platform/linux/sock_diag_dump.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/owned_fd.h"

namespace tv::linux_os {
namespace {

int OpenSockDiag() {
    return ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

int SendDumpRequest(int fd, int family, int protocol, std::uint32_t stateMask) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    // The length counts the header and the request together as one message, since the struct holds
    // both.
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    message.request.idiag_states = stateMask;
    // An address with nl_pid 0 is the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = ::sendto(fd, &message, sizeof(message), 0,
                                  reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
    // Returns 0 only when the whole message went out. Otherwise it returns errno, or EIO when
    // errno holds 0, so a failed send is never read as success.
    return sent == static_cast<ssize_t>(sizeof(message)) ? 0 : (errno != 0 ? errno : EIO);
}

DiagSocket FromMessage(const inet_diag_msg& m) {
    DiagSocket s;
    s.ipv6 = m.idiag_family == AF_INET6;
    s.state = m.idiag_state;
    if (s.ipv6) {
        static_assert(sizeof(m.id.idiag_src) == sizeof(s.localAddr6));
        std::memcpy(s.localAddr6.data(), &m.id.idiag_src[0], s.localAddr6.size());
        std::memcpy(s.remoteAddr6.data(), &m.id.idiag_dst[0], s.remoteAddr6.size());
    } else {
        std::memcpy(&s.localAddr, &m.id.idiag_src[0], sizeof(s.localAddr));
        std::memcpy(&s.remoteAddr, &m.id.idiag_dst[0], sizeof(s.remoteAddr));
    }
    s.localPort = m.id.idiag_sport;
    s.remotePort = m.id.idiag_dport;
    s.inode = m.idiag_inode;
    // The cookie arrives as two 32-bit halves, low half first: halves 0x1 and 0x2 give
    // 0x200000001.
    s.cookie = std::uint64_t{m.id.idiag_cookie[0]} | (std::uint64_t{m.id.idiag_cookie[1]} << 32);
    return s;
}

// Appends the sockets of one family's dump.
int DumpFamily(int family, int protocol, std::uint32_t stateMask,
               std::vector<DiagSocket>& sockets) {
    OwnedFd fd(OpenSockDiag());
    if (fd.get() < 0) {
        // errno from the failed socket call, or EIO when it holds 0.
        return errno != 0 ? errno : EIO;
    }
    if (const int error = SendDumpRequest(fd.get(), family, protocol, stateMask); error != 0) {
        return error;
    }
    // Large enough for many messages per read; the kernel fills up to 32 KiB.
    std::vector<char> storage(64 * 1024);
    char* buffer = storage.data();
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buffer, storage.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A read of 0 before NLMSG_DONE means the dump ended early, which is reported as EIO.
        if (got == 0) {
            return EIO;
        }
        // NLMSG_NEXT subtracts each message's aligned length from remaining. Once no full header
        // is left, the loop ends and the next recv carries on with the dump.
        auto remaining = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            // A dump ends with NLMSG_DONE, and only there does the family succeed.
            if (header->nlmsg_type == NLMSG_DONE) {
                return 0;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // nlmsgerr holds a negative errno, which is negated to the positive values this
                // file returns; EIO when it holds 0.
                return error->error != 0 ? -error->error : EIO;
            }
            // Messages of another type, or too short to hold an inet_diag_msg, are skipped so
            // nothing is read past their end.
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            sockets.push_back(FromMessage(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header))));
        }
    }
}

// What the kernel answers for a family it has no diagnostics for.
bool FamilyMissing(int error) {
    // DumpInetSockets treats these errors as a family the kernel lacks rather than as a failure.
    return error == ENOENT || error == EAFNOSUPPORT || error == EOPNOTSUPP;
}

}  // namespace

bool SockDiagPresent() {
    OwnedFd fd(OpenSockDiag());
    // Opened only as a test; nothing is sent on it.
    return fd.get() >= 0;
}

int DumpInetSockets(int protocol, std::uint32_t stateMask, std::vector<DiagSocket>& sockets) {
    sockets.clear();
    if (const int error = DumpFamily(AF_INET, protocol, stateMask, sockets); error != 0) {
        return error;
    }
    // The IPv4 count is kept so that a failed IPv6 dump that already appended sockets can be cut
    // back to the IPv4 ones.
    const std::size_t ipv4Count = sockets.size();
    if (const int error = DumpFamily(AF_INET6, protocol, stateMask, sockets); error != 0) {
        if (!FamilyMissing(error)) {
            return error;
        }
        sockets.resize(ipv4Count);  // no IPv6 here: nothing of it to list
    }
    return 0;
}

}  // namespace tv::linux_os
