// Cost of attributing one flow record with warm caches and 10000 rows in each
// table, against the first-match linear scan the index replaces; and the same
// with a drain (tick) every 1000 records, which lists the tables afresh and
// checks each socket's holder and each process once.
#include <benchmark/benchmark.h>

#include <random>

#include "process/process_traffic.h"

namespace {

constexpr int kRows = 10000;

// Sockets with ids (the TCP ones 1..10000, the UDP ones 10001..20000), each
// held by one of 100 processes; listing them leaves the owners to the holders.
class Tables : public tv::SocketTableSource {
  public:
    Tables() {
        for (int i = 0; i < kRows; ++i) {
            const auto port = static_cast<std::uint16_t>(20000 + i);
            const auto pid = static_cast<std::uint32_t>(1000 + i % 100);
            tv::TcpTableRow t{tv::kTcpEstablished, 0, tv::PortToTableField(port), 0, 0, pid};
            t.qwSocketId = static_cast<std::uint64_t>(1 + i);
            tcp.push_back(t);
            tv::UdpTableRow u{0, tv::PortToTableField(port), pid};
            u.qwSocketId = static_cast<std::uint64_t>(1 + kRows + i);
            udp.push_back(u);
        }
    }
    bool FacilityPresent() override { return true; }
    bool HasTcpTable() override { return true; }
    bool HasUdpTable() override { return true; }
    std::int32_t FetchTcpTable(std::vector<tv::TcpTableRow>& rows) override {
        rows = tcp;
        return 0;
    }
    std::int32_t FetchUdpTable(std::vector<tv::UdpTableRow>& rows) override {
        rows = udp;
        return 0;
    }
    std::int32_t ListTcpSockets(std::vector<tv::TcpTableRow>& rows) override {
        rows = tcp;
        for (auto& row : rows) {
            row.dwOwningPid = 0;
        }
        return 0;
    }
    std::int32_t ListUdpSockets(std::vector<tv::UdpTableRow>& rows) override {
        rows = udp;
        for (auto& row : rows) {
            row.dwOwningPid = 0;
        }
        return 0;
    }
    void FindSocketHolders(tv::SocketHolders& holders) override {
        for (auto& [id, holder] : holders) {
            const std::size_t i = (id - 1) % kRows;
            holder = {tcp[i].dwOwningPid, static_cast<std::uint32_t>(id)};
        }
    }
    bool StillHolds(std::uint64_t, const tv::SocketHolder&) override { return true; }
    std::vector<tv::TcpTableRow> tcp;
    std::vector<tv::UdpTableRow> udp;
};

class Processes : public tv::ProcessLister {
  public:
    bool TakeSnapshot(std::vector<tv::ProcessListEntry>& entries) override {
        entries.clear();
        for (std::uint32_t pid = 1000; pid < 1100; ++pid) {
            entries.push_back({pid, L"program-" + std::to_wstring(pid) + L".bin", pid});
        }
        return true;
    }
    bool Identify(std::uint32_t pid, tv::ProcessListEntry& entry) override {
        if (pid < 1000 || pid >= 1100) {
            return false;
        }
        entry = {pid, L"program-" + std::to_wstring(pid) + L".bin", pid};
        return true;
    }
};

std::vector<tv::FlowInfo> Records(int count) {
    std::mt19937 random(7);
    std::vector<tv::FlowInfo> records(static_cast<std::size_t>(count));
    for (tv::FlowInfo& r : records) {
        r.cProtocolType = static_cast<std::int8_t>(random() % 2);
        r.bUpload = random() % 2 == 0;
        const auto port = static_cast<std::uint16_t>(20000 + random() % kRows);
        (r.bUpload ? r.wSrcPort : r.wDstPort) = port;
        r.llLength = 1500;
    }
    return records;
}

void BM_AccountFlowWarm(benchmark::State& state) {
    Tables source;
    Processes processes;
    std::uint32_t now = 1;
    tv::ConnectionTables tables(&source, [&] { return now; });
    tv::ProcessSnapshot snapshot(&processes);
    tv::ProcessTrafficAccounting accounting(tables, snapshot);
    const auto records = Records(4096);
    for (const auto& r : records) {  // warm every cache
        accounting.AccountFlow(r);
    }
    accounting.UpdateProcessTraffic(now);
    std::size_t i = 0;
    for (auto _ : state) {
        accounting.AccountFlow(records[i++ & 4095]);
    }
    accounting.UpdateProcessTraffic(now);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AccountFlowWarm);

// Ticks of 1000 records each: the per-drain listing of both tables, one check
// of each socket's holder and of each process, spread over the records.
void BM_AccountFlowTicks(benchmark::State& state) {
    Tables source;
    Processes processes;
    std::uint32_t now = 1;
    tv::ConnectionTables tables(&source, [&] { return now; });
    tv::ProcessSnapshot snapshot(&processes);
    tv::ProcessTrafficAccounting accounting(tables, snapshot);
    const auto records = Records(4096);
    for (const auto& r : records) {  // every holder and process seen once
        accounting.AccountFlow(r);
    }
    accounting.UpdateProcessTraffic(now);
    std::size_t i = 0;
    for (auto _ : state) {
        for (int n = 0; n < 1000; ++n) {
            accounting.AccountFlow(records[i++ & 4095]);
        }
        accounting.UpdateProcessTraffic(++now);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AccountFlowTicks);

// The first-match linear scan over the same table, for comparison.
void BM_LinearScanLookup(benchmark::State& state) {
    Tables source;
    const auto records = Records(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& r = records[i++ & 4095];
        const std::uint16_t port = r.LocalPort();
        std::uint32_t pid = 0;
        for (const auto& row : source.tcp) {
            if (tv::PortFromTableField(row.dwLocalPort) == port) {
                pid = row.dwOwningPid;
                break;
            }
        }
        benchmark::DoNotOptimize(pid);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinearScanLookup);

}  // namespace
