// A full fetch of the TCP table with owners on a machine with 10000 open
// loopback sockets (5000 connections), and building the socket rows over it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include "platform/linux/sock_diag_dump.h"
#include "platform/system_platform.h"
#include "sockets/socket_rows.h"

namespace {

// The real platform's services, built once for this program.
tv::SystemPlatform& System() {
    static tv::SystemPlatform platform;
    return platform;
}

constexpr int kConnections = 5000;

// 5000 connected pairs on 127.0.0.1, made once for every benchmark.
class LoopbackSockets {
  public:
    LoopbackSockets() {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(listener, 512);
        socklen_t length = sizeof(a);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        fds_.push_back(listener);
        for (int i = 0; i < kConnections; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
                error_ = "cannot open socket " + std::to_string(i);
                if (client >= 0) {
                    ::close(client);
                }
                return;
            }
            fds_.push_back(client);
            fds_.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        }
    }
    ~LoopbackSockets() {
        for (int fd : fds_) {
            ::close(fd);
        }
    }
    const std::string& Error() const { return error_; }

  private:
    std::vector<int> fds_;
    std::string error_;
};

LoopbackSockets& Sockets() {
    static LoopbackSockets sockets;
    return sockets;
}

void BM_FetchTcpTableWithOwners(benchmark::State& state) {
    if (!Sockets().Error().empty()) {
        state.SkipWithError(Sockets().Error().c_str());
        return;
    }
    std::vector<tv::TcpTableRow> rows;
    for (auto _ : state) {
        if (System().SocketTables().FetchTcpTable(rows) != 0) {
            state.SkipWithError("fetch failed");
            return;
        }
    }
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_FetchTcpTableWithOwners)->Unit(benchmark::kMillisecond);

// The netlink dump alone, without the owners: what the /proc/[pid]/fd walk adds.
void BM_SockDiagDumpOnly(benchmark::State& state) {
    if (!Sockets().Error().empty()) {
        state.SkipWithError(Sockets().Error().c_str());
        return;
    }
    std::vector<tv::linux_os::DiagSocket> sockets;
    for (auto _ : state) {
        tv::linux_os::DumpInetSockets(IPPROTO_TCP, 0xFFFFFFFFu, sockets);
    }
    state.counters["rows"] = static_cast<double>(sockets.size());
}
BENCHMARK(BM_SockDiagDumpOnly)->Unit(benchmark::kMillisecond);

// Only reading the text table /proc/net/tcp (no parsing), for comparison.
void BM_ProcNetTcpReadOnly(benchmark::State& state) {
    if (!Sockets().Error().empty()) {
        state.SkipWithError(Sockets().Error().c_str());
        return;
    }
    std::vector<char> buffer(1 << 16);
    std::size_t total = 0;
    for (auto _ : state) {
        const int fd = ::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
        total = 0;
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            total += static_cast<std::size_t>(got);
        }
        ::close(fd);
    }
    state.counters["bytes"] = static_cast<double>(total);
}
BENCHMARK(BM_ProcNetTcpReadOnly)->Unit(benchmark::kMillisecond);

void BM_BuildSocketRows(benchmark::State& state) {
    if (!Sockets().Error().empty()) {
        state.SkipWithError(Sockets().Error().c_str());
        return;
    }
    tv::ConnectionTables tables(&System().SocketTables(), [] { return 1000u; });
    tv::ProcessSnapshot snapshot(&System().ProcessList());
    std::size_t count = 0;
    for (auto _ : state) {
        count = tv::BuildSocketRows(tables, snapshot).size();
    }
    state.counters["rows"] = static_cast<double>(count);
}
BENCHMARK(BM_BuildSocketRows)->Unit(benchmark::kMillisecond);

}  // namespace
