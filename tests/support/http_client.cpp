/*
 * Provides a small blocking HTTP client for tests over POSIX sockets. ConnectTcp parses numeric
 * addresses only, optionally binds a local source address, and connects. HttpExchange sends the
 * whole request, reads until the peer closes, an error occurs or the deadline passes, then splits
 * head from body and parses the status code. HttpGet builds a GET with Connection: close, so the
 * server's close is what ends the read. UrlEncode percent-encodes text for query strings.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tv::test {
namespace {

// host:port (IPv4, or IPv6 with a colon) as a socket address; 0 if not numeric.
socklen_t SocketAddress(const std::string& host, std::uint16_t port, sockaddr_storage& storage) {
    storage = {};
    if (host.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        return inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1 ? sizeof(*in6) : 0;
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    return inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1 ? sizeof(*in4) : 0;
}

}  // namespace

int ConnectTcp(const std::string& host, std::uint16_t port, const std::string& from) {
    sockaddr_storage to{};
    const socklen_t toLength = SocketAddress(host, port, to);
    if (toLength == 0) {
        return -1;
    }
    // The socket's family follows the parsed destination, so IPv4 and IPv6 hosts both work.
    const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_storage local{};
    if (!from.empty()) {
        // Port 0 lets the system choose the local port; only the source address is fixed.
        const socklen_t localLength = SocketAddress(from, 0, local);
        if (localLength == 0 ||
            bind(fd, reinterpret_cast<const sockaddr*>(&local), localLength) != 0) {
            close(fd);
            return -1;
        }
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), toLength) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

HttpResponse HttpExchange(const std::string& host, std::uint16_t port, const std::string& request,
                          int timeoutMs, const std::string& from) {
    HttpResponse response;
    const int fd = ConnectTcp(host, port, from);
    if (fd < 0) {
        return response;
    }
    std::size_t sent = 0;
    // Partial sends are resumed at the offset reached. MSG_NOSIGNAL turns a closed peer into an
    // error instead of SIGPIPE, and a failed send still lets the read below run.
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    // One deadline covers the whole read, not each recv: with 2000 ms, a reply still arriving
    // after 2 s is cut short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[16384];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    response.raw = raw;
    // Without a blank line, substr(0, npos) makes the head the whole reply and the body stays
    // empty.
    const std::size_t end = raw.find("\r\n\r\n");
    response.head = raw.substr(0, end);
    if (end != std::string::npos) {
        response.body = raw.substr(end + 4);
    }
    // "HTTP/1.1 200 OK"
    if (raw.rfind("HTTP/", 0) == 0) {
        // The status is the number after the first space: "HTTP/1.1 200 OK" gives 200.
        const std::size_t space = raw.find(' ');
        if (space != std::string::npos) {
            response.status = std::atoi(raw.c_str() + space + 1);
        }
    }
    return response;
}

HttpResponse HttpGet(const std::string& host, std::uint16_t port, const std::string& target,
                     int timeoutMs, const std::string& from) {
    // An IPv6 literal is bracketed in the Host header: "::1" on port 9100 gives "[::1]:9100".
    const std::string hostHeader = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return HttpExchange(host, port,
                        "GET " + target + " HTTP/1.1\r\nHost: " + hostHeader + ":" +
                            std::to_string(port) + "\r\nConnection: close\r\n\r\n",
                        timeoutMs, from);
}

std::string UrlEncode(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        // Unreserved characters pass through. Every other byte becomes %XX in uppercase hex: a
        // space gives %20 and '/' gives %2F.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace tv::test
