// A full fetch of the TCP table with owners on a machine with 10000 open
// loopback sockets (5000 connections), building the socket rows over it, and
// the per-process accounting's drains (ticks) over those sockets.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include "platform/linux/sock_diag_dump.h"
#include "platform/system_platform.h"
#include "process/process_traffic.h"
#include "sockets/socket_rows.h"
#include "support/loopback_pairs.h"

namespace {

// The real platform's services, built once for this program.
tv::SystemPlatform& System() {
    static tv::SystemPlatform platform;
    return platform;
}

constexpr int kConnections = 5000;

// 5000 connected pairs on 127.0.0.1, made once for every benchmark.
tv::test::LoopbackPairs& Sockets() {
    static tv::test::LoopbackPairs sockets(kConnections);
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

// A received TCP record for this machine's end at port.
tv::FlowInfo Received(bool tcp, std::uint16_t port) {
    tv::FlowInfo f;
    f.cProtocolType = tcp ? 1 : 0;
    f.wSrcPort = 443;
    f.wDstPort = port;
    f.llLength = 1500;
    return f;
}

// A tick with traffic on 1000 of the 5000 connections, all known from the
// ticks before: per record, the drain's listing, a check of each socket's
// holder and of the owning process, spread over the records.
void BM_AccountDrainOfKnownSockets(benchmark::State& state) {
    if (!Sockets().Error().empty()) {
        state.SkipWithError(Sockets().Error().c_str());
        return;
    }
    tv::ConnectionTables tables(&System().SocketTables(), [] { return 1000u; });
    tv::ProcessSnapshot snapshot(&System().ProcessList());
    tv::ProcessTrafficAccounting accounting(tables, snapshot);
    const auto& ports = Sockets().ClientPorts();
    auto tick = [&] {
        for (std::size_t i = 0; i < 1000; ++i) {
            accounting.AccountFlow(Received(true, ports[i * 5]));
        }
        accounting.UpdateProcessTraffic(1000);
    };
    tick();  // the holders and the process are found once
    for (auto _ : state) {
        tick();
    }
    if (!accounting.Records().empty()) {
        state.counters["bytes"] =
            static_cast<double>(accounting.Records().begin()->second.llRecvBytes);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AccountDrainOfKnownSockets)->Unit(benchmark::kMillisecond);

// A tick whose one record belongs to a UDP socket opened since the last
// tick: its holder has to be searched for among every process's descriptors
// (this process alone holds 10000).
void BM_AccountDrainOfANewSocket(benchmark::State& state) {
    if (!Sockets().Error().empty()) {
        state.SkipWithError(Sockets().Error().c_str());
        return;
    }
    tv::ConnectionTables tables(&System().SocketTables(), [] { return 1000u; });
    tv::ProcessSnapshot snapshot(&System().ProcessList());
    tv::ProcessTrafficAccounting accounting(tables, snapshot);
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t length = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        state.ResumeTiming();
        accounting.AccountFlow(Received(false, ntohs(a.sin_port)));
        accounting.UpdateProcessTraffic(1000);
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    state.counters["unattributed"] = static_cast<double>(accounting.Unattributed().llRecvBytes);
}
BENCHMARK(BM_AccountDrainOfANewSocket)->Unit(benchmark::kMillisecond);

}  // namespace
