// Cost of attributing one flow record with warm caches and 10000 rows in each
// held table, against the first-match linear scan the index replaces.
#include <benchmark/benchmark.h>

#include <random>

#include "process/process_traffic.h"

namespace {

constexpr int kRows = 10000;

class Tables : public tv::SocketTableSource {
  public:
    Tables() {
        for (int i = 0; i < kRows; ++i) {
            const auto port = static_cast<std::uint16_t>(20000 + i);
            tcp.push_back({tv::kTcpEstablished, 0, tv::PortToTableField(port), 0, 0,
                           static_cast<std::uint32_t>(1000 + i % 100)});
            udp.push_back(
                {0, tv::PortToTableField(port), static_cast<std::uint32_t>(1000 + i % 100)});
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
    std::vector<tv::TcpTableRow> tcp;
    std::vector<tv::UdpTableRow> udp;
};

class Processes : public tv::ProcessLister {
  public:
    bool TakeSnapshot(std::vector<tv::ProcessListEntry>& entries) override {
        entries.clear();
        for (std::uint32_t pid = 1000; pid < 1100; ++pid) {
            entries.push_back({pid, L"program-" + std::to_wstring(pid) + L".bin"});
        }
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
