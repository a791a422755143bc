/*
 * Creates a non-blocking, close-on-exec TCP socket, then binds it and starts it listening on an
 * IPv4 or IPv6 address. It reports the port actually bound, or else the system's error text.
 */
#include "platform/metrics_http/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv {

ListenSocket OpenListenSocket(const ListenAddress& address) {
    ListenSocket result;
    // sockaddr_storage can hold either kind of address, and its family field then chooses the
    // socket's family.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &in4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    // A restart may bind while connections of the last run linger in
    // TIME_WAIT; a port another program listens on stays refused.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // getsockname reads the bound address back, so a request for port 0 learns which port the
    // kernel chose. strerror is read before close, because close could change errno.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
        listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        result.error = std::strerror(errno);
        close(fd);
        return result;
    }
    result.port = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    result.fd = fd;
    return result;
}

}  // namespace tv
