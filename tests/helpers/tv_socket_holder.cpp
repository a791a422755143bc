// Holds sockets for the tests that list sockets with their owners.
//   tv_socket_holder KIND ADDRESS [KIND ADDRESS]...
//   KIND: tcp6 (a listener, IPv6 only), udp6 (IPv6 only), tcp6dual and
//         udp6dual (IPV6_V6ONLY off: a bound :: also takes IPv4), or tcp4
//         and udp4 (IPv4)
// Each socket is bound to ADDRESS on a port the system picks. Prints
// "ports P1 P2 ..." on one line once all are bound, then holds them until it
// is ended. Exit 1 when a socket cannot be made, 2 on bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The bound port of an IPv4 socket, or 0 on failure.
int Hold4(bool tcp, const char* address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) {
        return 0;
    }
    const int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    socklen_t length = sizeof(a);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        (tcp && listen(fd, 4) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return 0;
    }
    return ntohs(a.sin_port);  // the descriptor stays open until the end
}

// The bound port, or 0 on failure.
int Hold(const std::string& kind, const char* address) {
    if (kind == "tcp4" || kind == "udp4") {
        return Hold4(kind == "tcp4", address);
    }
    const bool tcp = kind.rfind("tcp6", 0) == 0;
    const int only = kind.find("dual") == std::string::npos ? 1 : 0;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, address, &a.sin6_addr) != 1) {
        return 0;
    }
    const int fd = socket(AF_INET6, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    socklen_t length = sizeof(a);
    if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || (tcp && listen(fd, 4) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return 0;
    }
    return ntohs(a.sin6_port);  // the descriptor stays open until the end
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fputs("usage: tv_socket_holder KIND ADDRESS [KIND ADDRESS]...\n", stderr);
        return 2;
    }
    std::string ports = "ports";
    for (int i = 1; i + 1 < argc; i += 2) {
        const int port = Hold(argv[i], argv[i + 1]);
        if (port == 0) {
            std::fprintf(stderr, "tv_socket_holder: %s %s: %s\n", argv[i], argv[i + 1],
                         std::strerror(errno));
            return 1;
        }
        ports += " " + std::to_string(port);
    }
    std::printf("%s\n", ports.c_str());
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
