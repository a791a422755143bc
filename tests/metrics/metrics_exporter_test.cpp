#include "metrics/metrics_exporter.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tv {
namespace {

const MetricFamily* FindFamily(const MetricFamilies& families, const std::string& name) {
    for (const MetricFamily& family : families) {
        if (family.name == name) {
            return &family;
        }
    }
    return nullptr;
}

// The samples of a family, keyed by their labels as "name=value,...".
std::map<std::string, double> Samples(const MetricFamilies& families, const std::string& name) {
    std::map<std::string, double> out;
    const MetricFamily* family = FindFamily(families, name);
    if (family == nullptr) {
        return out;
    }
    for (const MetricSample& sample : family->samples) {
        std::string key;
        for (const MetricLabel& label : sample.labels) {
            key += (key.empty() ? "" : ",") + label.name + "=" + label.value;
        }
        EXPECT_TRUE(out.emplace(key, sample.value).second) << "duplicate series " << key;
    }
    return out;
}

// Every series of the earlier scrape is in the later one, not smaller.
void ExpectMonotonic(const std::map<std::string, double>& before,
                     const std::map<std::string, double>& after) {
    for (const auto& [key, value] : before) {
        auto it = after.find(key);
        ASSERT_NE(it, after.end()) << key << " disappeared";
        EXPECT_GE(it->second, value) << key << " went down";
    }
}

ProcessInfo Process(const wchar_t* name, std::int64_t recv, std::int64_t send) {
    ProcessInfo info;
    info.strName = name;
    info.llRecvBytes = recv;
    info.llSendBytes = send;
    return info;
}

TEST(MetricsExporterTest, InternetBytesFollowTheInterfaceAndAddUpToTheTotals) {
    struct Tick {
        const char* interfaceName;
        std::uint64_t down4, up4, down6, up6;
    };
    // A start before any interface is known, a move to eth1, a spell without
    // an interface and a move back: every series grows only, earlier
    // interfaces keep theirs, and each tick's growth goes to the interface of
    // that tick.
    const Tick ticks[] = {
        {"", 0, 0, 0, 0},          {"", 40, 4, 0, 0},         {"eth0", 100, 10, 60, 6},
        {"eth0", 250, 30, 60, 9},  {"eth1", 400, 31, 70, 20}, {"", 400, 31, 70, 20},
        {"eth0", 500, 50, 90, 25}, {"eth1", 501, 50, 90, 26},
    };
    const std::map<std::string, std::uint64_t> expectedLast = {
        {"direction=down,family=ipv4,interface=eth0", 250 + 100},
        {"direction=up,family=ipv4,interface=eth0", 30 + 19},
        {"direction=down,family=ipv6,interface=eth0", 60 + 20},
        {"direction=up,family=ipv6,interface=eth0", 9 + 5},
        {"direction=down,family=ipv4,interface=eth1", 150 + 1},
        {"direction=up,family=ipv4,interface=eth1", 1},
        {"direction=down,family=ipv6,interface=eth1", 10},
        {"direction=up,family=ipv6,interface=eth1", 11 + 1},
    };
    MetricsExporter exporter({});
    std::map<std::string, double> previous;
    for (const Tick& tick : ticks) {
        MeterSnapshot snapshot;
        snapshot.interfaceName = tick.interfaceName;
        snapshot.downTotal = tick.down4 + tick.down6;
        snapshot.upTotal = tick.up4 + tick.up6;
        snapshot.downTotalIpv6 = tick.down6;
        snapshot.upTotalIpv6 = tick.up6;
        const auto families = exporter.Update(snapshot);
        const auto now = Samples(*families, "tallyvane_internet_bytes_total");
        ExpectMonotonic(previous, now);
        if (!now.empty()) {
            std::map<std::string, double> sums;
            for (const auto& [key, value] : now) {
                sums[key.substr(0, key.find(",interface="))] += value;
            }
            EXPECT_EQ(sums["direction=down,family=ipv4"], tick.down4);
            EXPECT_EQ(sums["direction=up,family=ipv4"], tick.up4);
            EXPECT_EQ(sums["direction=down,family=ipv6"], tick.down6);
            EXPECT_EQ(sums["direction=up,family=ipv6"], tick.up6);
        }
        previous = now;
    }
    ASSERT_EQ(previous.size(), expectedLast.size());
    for (const auto& [key, value] : expectedLast) {
        EXPECT_EQ(previous[key], value) << key;
    }
}

TEST(MetricsExporterTest, ManyExecutablesShareTheBoundedSeries) {
    MetricsOptions options;
    options.maxExecutables = 5;
    MetricsExporter exporter(options);
    // 1000 executables, exe<i> having sent i bytes and received 2i; then
    // everyone adds the same again.
    std::map<std::string, double> previous;
    for (int round = 1; round <= 2; ++round) {
        MeterSnapshot snapshot;
        snapshot.interfaceName = "eth0";
        snapshot.processesAccounted = true;
        std::uint64_t sent = 0, received = 0;
        for (int i = 1; i <= 1000; ++i) {
            const std::wstring name = L"exe" + std::to_wstring(i);
            snapshot.processes.push_back(Process(name.c_str(), round * 2 * i, round * i));
            sent += round * i;
            received += round * 2 * i;
        }
        snapshot.unattributed = Process(L"[无主/unattributed]", round * 7, round * 3);
        const auto now = Samples(*exporter.Update(snapshot), "tallyvane_process_bytes_total");
        ExpectMonotonic(previous, now);

        std::set<std::string> executables;
        double down = 0, up = 0;
        for (const auto& [key, value] : now) {
            executables.insert(key.substr(key.find("executable=") + 11));
            (key.starts_with("direction=down") ? down : up) += value;
        }
        // The five busiest of the first tick, the rest and the ownerless.
        EXPECT_EQ(executables,
                  (std::set<std::string>{"exe1000", "exe999", "exe998", "exe997", "exe996",
                                         kOtherExecutablesLabel, "[no owner/unattributed]"}));
        EXPECT_EQ(now.at("direction=up,executable=exe999"), round * 999);
        EXPECT_EQ(now.at("direction=down,executable=[no owner/unattributed]"), round * 7);
        EXPECT_EQ(down, received + round * 7);
        EXPECT_EQ(up, sent + round * 3);
        previous = now;
    }
}

TEST(MetricsExporterTest, AnIdleExecutableHandsItsSeriesToABusyOne) {
    MetricsOptions options;
    options.maxExecutables = 2;
    options.idleTicksBeforeHandover = 3;
    MetricsExporter exporter(options);
    struct Tick {
        std::int64_t a, b, c;  // bytes received so far by each
        std::vector<std::string> named;
        std::optional<double> cSeries;  // c's own series, when it has one
        double others;
        std::optional<double> bSeries = {};  // b's, when it has one
    };
    const Tick ticks[] = {
        {10, 10, 0, {"a", "b"}, {}, 0},
        {20, 10, 5, {"a", "b"}, {}, 5},    // no free series: c goes to the rest
        {30, 10, 9, {"a", "b"}, {}, 9},    // b idle for 2 ticks only
        {40, 10, 9, {"a", "b"}, {}, 9},    // c quiet: nothing to hand over to
        {50, 10, 12, {"a", "c"}, 3, 9},    // b idle long enough: c takes over, past bytes stay
        {60, 30, 12, {"a", "c"}, 3, 29},   // b is back, but a and c are not idle
        {70, 30, 20, {"a", "c"}, 11, 29},  // c keeps its series while it grows
        {80, 30, 20, {"a", "c"}, 11, 29},
        {90, 30, 20, {"a", "c"}, 11, 29},
        // c idle long enough: b gets a series again, going on from where its
        // old one stopped (10), not from 0.
        {100, 40, 20, {"a", "b"}, {}, 29, 20},
    };
    int index = 0;
    for (const Tick& tick : ticks) {
        SCOPED_TRACE("tick " + std::to_string(++index));
        MeterSnapshot snapshot;
        snapshot.processesAccounted = true;
        snapshot.processes = {Process(L"a", tick.a, 0), Process(L"b", tick.b, 0),
                              Process(L"c", tick.c, 0)};
        const auto now = Samples(*exporter.Update(snapshot), "tallyvane_process_bytes_total");
        std::vector<std::string> named;
        for (const auto& [key, value] : now) {
            const std::string executable = key.substr(key.find("executable=") + 11);
            if (key.starts_with("direction=down") && executable.find('/') == std::string::npos) {
                named.push_back(executable);
            }
        }
        EXPECT_EQ(named, tick.named);
        if (tick.cSeries) {
            EXPECT_EQ(now.at("direction=down,executable=c"), *tick.cSeries);
        }
        if (tick.bSeries) {
            EXPECT_EQ(now.at("direction=down,executable=b"), *tick.bSeries);
        }
        EXPECT_EQ(now.at("direction=down,executable=[other/executables]"), tick.others);
        EXPECT_EQ(now.at("direction=down,executable=a"), tick.a);
    }
}

TEST(MetricsExporterTest, LossCaptureStateAndBuildInfo) {
    MetricsOptions options;
    options.version = "1.4.6";
    MetricsExporter exporter(options);
    struct Tick {
        CaptureState state;
        std::uint64_t dropped, lost;
        double droppedTotal, lostTotal, capturing;
    };
    // A capture opened anew (after a move) counts its drops from zero again.
    const Tick ticks[] = {
        {CaptureState::kStarting, 0, 0, 0, 0, 0},    {CaptureState::kCapturing, 5, 1, 5, 1, 1},
        {CaptureState::kCapturing, 7, 1, 7, 1, 1},   {CaptureState::kCapturing, 2, 4, 9, 4, 1},
        {CaptureState::kNoInterface, 2, 4, 9, 4, 0},
    };
    for (const Tick& tick : ticks) {
        MeterSnapshot snapshot;
        snapshot.captureState = tick.state;
        snapshot.droppedPackets = tick.dropped;
        snapshot.flowLoss.records = tick.lost;
        const auto families = exporter.Update(snapshot);
        EXPECT_EQ(Samples(*families, "tallyvane_dropped_packets_total")[""], tick.droppedTotal);
        EXPECT_EQ(Samples(*families, "tallyvane_flow_records_lost_total")[""], tick.lostTotal);
        EXPECT_EQ(Samples(*families, "tallyvane_capturing")[""], tick.capturing);
        EXPECT_EQ(Samples(*families, "tallyvane_build_info")["version=1.4.6"], 1);
        // Without the accounting there are no per-executable series at all.
        EXPECT_EQ(FindFamily(*families, "tallyvane_process_bytes_total"), nullptr);
    }
}

}  // namespace
}  // namespace tv
