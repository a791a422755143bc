// Short-lived traffic for the per-owner tests; copied under the names the
// tests look for (at most 15 characters, so that a process that has ended is
// known by the same name). Addresses are IPv4 or IPv6 (with a colon).
//   tv_traffic get ADDR PORT COUNT RATE [BYTES] COUNT connections at RATE a second:
//                                              each asks for BYTES (the server's choice
//                                              without), reads to the end, closes
//   tv_traffic serve ADDR PORT COUNT BYTES      accepts COUNT connections, sends each
//                                              BYTES and closes first; "listening" once ready
//   tv_traffic ask ADDR PORT COUNT RATE SIZE     COUNT one-shot UDP sockets at RATE a second:
//                                              each sends SIZE bytes and waits for the answer
//   tv_traffic put ADDR PORT BYTES              one connection: sends BYTES, closes its side
//                                              and reads to the end
//   tv_traffic spawn PROGRAM ARGS...            starts PROGRAM and waits for it; sends nothing
// Exit 0 when everything arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
};

bool Parse(const char* ip, const char* port, Address& out) {
    const auto number = static_cast<std::uint16_t>(std::atoi(port));
    if (std::strchr(ip, ':') != nullptr) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(number);
        out.length = sizeof *a;
        out.family = AF_INET6;
        return inet_pton(AF_INET6, ip, &a->sin6_addr) == 1;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(number);
    out.length = sizeof *a;
    out.family = AF_INET;
    return inet_pton(AF_INET, ip, &a->sin_addr) == 1;
}

const sockaddr* Raw(const Address& a) {
    return reinterpret_cast<const sockaddr*>(&a.storage);
}

// Sleeps until the i-th of a series at rate a second that began at start.
void Pace(const timespec& start, int i, double rate) {
    const double at = i / rate;
    timespec due = start;
    due.tv_sec += static_cast<time_t>(at);
    due.tv_nsec += static_cast<long>((at - static_cast<double>(static_cast<time_t>(at))) * 1e9);
    if (due.tv_nsec >= 1000000000L) {
        due.tv_sec += 1;
        due.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

bool ReadToEnd(int fd, std::uint64_t& got) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<std::uint64_t>(n);
    }
}

bool SendAll(int fd, std::size_t bytes) {
    static const std::vector<char> chunk(65536, 'd');
    while (bytes > 0) {
        const ssize_t n =
            send(fd, chunk.data(), bytes < chunk.size() ? bytes : chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

int Get(const Address& to, int count, double rate, const std::string& request) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::uint64_t got = 0;
    for (int i = 0; i < count; ++i) {
        Pace(start, i, rate);
        const int fd = socket(to.family, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, Raw(to), to.length) != 0 ||
            send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()) ||
            !ReadToEnd(fd, got)) {
            std::fprintf(stderr, "tv_traffic get: connection %d: %s\n", i, std::strerror(errno));
            return 1;
        }
        close(fd);
    }
    std::printf("received %llu\n", static_cast<unsigned long long>(got));
    return 0;
}

int Serve(const Address& at, int count, std::size_t bytes) {
    const int listener = socket(at.family, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || bind(listener, Raw(at), at.length) != 0 || listen(listener, 1024) != 0) {
        std::fprintf(stderr, "tv_traffic serve: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
        const int fd = accept(listener, nullptr, nullptr);
        char request[16];
        if (fd < 0 || recv(fd, request, sizeof request, 0) <= 0 || !SendAll(fd, bytes)) {
            std::fprintf(stderr, "tv_traffic serve: connection %d: %s\n", i, std::strerror(errno));
            return 1;
        }
        close(fd);
    }
    close(listener);
    return 0;
}

int Ask(const Address& to, int count, double rate, std::size_t size) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const std::vector<char> query(size, 'q');
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        Pace(start, i, rate);
        const int fd = socket(to.family, SOCK_DGRAM, 0);
        if (fd < 0 || sendto(fd, query.data(), query.size(), 0, Raw(to), to.length) < 0) {
            std::fprintf(stderr, "tv_traffic ask: %s\n", std::strerror(errno));
            return 1;
        }
        pollfd ready{fd, POLLIN, 0};
        char answer[65536];
        if (poll(&ready, 1, 2000) == 1 && recv(fd, answer, sizeof answer, 0) > 0) {
            ++answered;
        }
        close(fd);
    }
    std::printf("answered %d\n", answered);
    return answered == count ? 0 : 1;
}

int Put(const Address& to, std::size_t bytes) {
    const int fd = socket(to.family, SOCK_STREAM, 0);
    std::uint64_t got = 0;
    if (fd < 0 || connect(fd, Raw(to), to.length) != 0 || !SendAll(fd, bytes) ||
        shutdown(fd, SHUT_WR) != 0 || !ReadToEnd(fd, got)) {
        std::fprintf(stderr, "tv_traffic put: %s\n", std::strerror(errno));
        return 1;
    }
    close(fd);
    return 0;
}

int Spawn(char** argv) {
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "spawn" && argc > 2) {
        return Spawn(argv + 2);
    }
    Address address;
    if (argc < 4 || !Parse(argv[2], argv[3], address)) {
        std::fputs("usage: see tests/helpers/tv_traffic.cpp\n", stderr);
        return 2;
    }
    if (mode == "get" && (argc == 6 || argc == 7)) {
        const std::string request = argc == 7 ? std::string("GET ") + argv[6] + "\n" : "GET\n";
        return Get(address, std::atoi(argv[4]), std::atof(argv[5]), request);
    }
    if (mode == "serve" && argc == 6) {
        return Serve(address, std::atoi(argv[4]), std::strtoul(argv[5], nullptr, 10));
    }
    if (mode == "ask" && argc == 7) {
        return Ask(address, std::atoi(argv[4]), std::atof(argv[5]),
                   std::strtoul(argv[6], nullptr, 10));
    }
    if (mode == "put" && argc == 5) {
        return Put(address, std::strtoul(argv[4], nullptr, 10));
    }
    std::fputs("usage: see tests/helpers/tv_traffic.cpp\n", stderr);
    return 2;
}
