// A sender with a distinctive executable name for the per-executable tests.
//   tv_owner_sender HOLD_MS TARGET...
//   TARGET: udp:IP:PORT:COUNT:SIZE  (COUNT datagrams of SIZE payload bytes)
//         tcp:IP:PORT:BYTES       (one connection, BYTES payload bytes)
// Every socket stays open for HOLD_MS after the last send, so that its owner
// can still be looked up when the traffic is accounted. Exit 0 on success.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

bool Address(const std::string& ip, const std::string& port, sockaddr_in& out) {
    std::memset(&out, 0, sizeof(out));
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
    return inet_pton(AF_INET, ip.c_str(), &out.sin_addr) == 1;
}

bool SendUdp(const std::vector<std::string>& p, std::vector<int>& open) {
    sockaddr_in to;
    if (p.size() != 5 || !Address(p[1], p[2], to)) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    open.push_back(fd);
    const std::vector<char> payload(static_cast<std::size_t>(std::atoi(p[4].c_str())), 'u');
    for (int i = 0; i < std::atoi(p[3].c_str()); ++i) {
        if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof(to)) != static_cast<ssize_t>(payload.size())) {
            return false;
        }
        usleep(2000);  // keep the capture's queue far from full
    }
    return true;
}

bool SendTcp(const std::vector<std::string>& p, std::vector<int>& open) {
    sockaddr_in to;
    if (p.size() != 4 || !Address(p[1], p[2], to)) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    open.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        return false;
    }
    std::size_t left = static_cast<std::size_t>(std::atol(p[3].c_str()));
    const std::vector<char> chunk(4096, 't');
    while (left > 0) {
        const ssize_t sent = send(fd, chunk.data(), left < chunk.size() ? left : chunk.size(), 0);
        if (sent <= 0) {
            return false;
        }
        left -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: tv_owner_sender HOLD_MS TARGET...\n", stderr);
        return 2;
    }
    std::vector<int> open;
    for (int i = 2; i < argc; ++i) {
        const std::vector<std::string> parts = Split(argv[i], ':');
        const bool ok = parts[0] == "udp"   ? SendUdp(parts, open)
                        : parts[0] == "tcp" ? SendTcp(parts, open)
                                            : false;
        if (!ok) {
            std::fprintf(stderr, "tv_owner_sender: %s failed\n", argv[i]);
            return 1;
        }
    }
    usleep(static_cast<useconds_t>(std::atoi(argv[1])) * 1000);
    for (int fd : open) {
        close(fd);
    }
    return 0;
}
