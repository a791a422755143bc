/*
 * Opens count TCP connections to a listener on a kernel-chosen loopback port and holds all
 * descriptors in fds_: the listener, then each connecting end followed by its accepted end. The
 * destructor closes every one of them. The local ports of the connecting ends are recorded in the
 * order they were opened.
 */
#include "support/loopback_pairs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::test {

LoopbackPairs::LoopbackPairs(int count) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is lifted to the hard one. With count 1000 the object holds 2001 descriptors.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener, 512);
    // The bind used port 0, so getsockname reads back the port the kernel chose, and every connect
    // below goes there.
    socklen_t length = sizeof(a);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    fds_.push_back(listener);
    for (int i = 0; i < count; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            error_ = "cannot open socket " + std::to_string(i);
            if (client >= 0) {
                ::close(client);
            }
            // Stops at the first failure. Pairs already made stay open until destruction, and
            // error_ names the failing index.
            return;
        }
        fds_.push_back(client);
        sockaddr_in local{};
        socklen_t localLength = sizeof(local);
        ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &localLength);
        clientPorts_.push_back(ntohs(local.sin_port));
        // Each connection is accepted right after its connect, so at most one waits in the listen
        // queue at a time.
        fds_.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
}

LoopbackPairs::~LoopbackPairs() {
    for (int fd : fds_) {
        ::close(fd);
    }
}

}  // namespace tv::test
