/*
 * Turns each tick's meter snapshot into Prometheus metric families whose counters never go down.
 * Update bumps the tick count, then CountInternet and CountExecutables take growth from the
 * snapshot's running totals through Grow and the remembered previous values, and Families builds a
 * fresh immutable copy of every family from the accumulated state. Executables get their own
 * series up to maxExecutables; the rest go into a shared others series, and a newcomer may take
 * over a series whose owner has been idle long enough. Update must run once per tick, as idleness
 * is counted in calls to it.
 */
#include "metrics/metrics_exporter.h"

#include <algorithm>
#include <utility>

#include "base/wide_text.h"

namespace tv {
namespace {

// What a counter of the meter added since it was last seen. A source that
// started again (a smaller value) added all it now shows.
std::uint64_t Grow(std::uint64_t now, std::uint64_t& seen) {
    // E.g. seen 1000 and now 1500 give 500; a source restarted to 200 gives 200 rather than a
    // wrapped negative.
    const std::uint64_t growth = now >= seen ? now - seen : now;
    seen = now;
    return growth;
}

std::uint64_t Bytes(std::int64_t value) {
    // Negative and zero byte counts both count as nothing.
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

MetricSample Sample(std::vector<MetricLabel> labels, std::uint64_t value) {
    // Exact as a double up to 2^53.
    return MetricSample{std::move(labels), static_cast<double>(value)};
}

}  // namespace

MetricsExporter::MetricsExporter(MetricsOptions options) : m_options(std::move(options)) {}

std::shared_ptr<const MetricFamilies> MetricsExporter::Update(const MeterSnapshot& snapshot) {
    // Ticks are Update calls; lastActiveTick and the handover wait are measured in them.
    ++m_ticks;
    CountInternet(snapshot);
    m_dropped += Grow(snapshot.droppedPackets, m_seen.dropped);
    m_flowRecordsLost += Grow(snapshot.flowLoss.records, m_seen.flowRecordsLost);
    // On a tick without process accounting the per-executable seen values stay as they were, so
    // the next accounted tick takes growth since the last accounted one.
    if (snapshot.processesAccounted) {
        CountExecutables(snapshot);
    }
    return std::make_shared<const MetricFamilies>(Families(snapshot));
}

void MetricsExporter::CountInternet(const MeterSnapshot& snapshot) {
    // A tick without an interface name keeps crediting the last one named.
    if (!snapshot.interfaceName.empty()) {
        m_lastInterface = snapshot.interfaceName;
    }
    // Bytes need an interface to be told to; until one was ever named they
    // wait (they stay in the meter's totals and come with the first one).
    if (m_lastInterface.empty()) {
        return;
    }
    const std::uint64_t down6 = snapshot.downTotalIpv6;
    const std::uint64_t up6 = snapshot.upTotalIpv6;
    // IPv4 is the total minus IPv6, clamped at zero if IPv6 exceeds the total: down 1000 with
    // down6 300 gives down4 700.
    const std::uint64_t down4 = snapshot.downTotal >= down6 ? snapshot.downTotal - down6 : 0;
    const std::uint64_t up4 = snapshot.upTotal >= up6 ? snapshot.upTotal - up6 : 0;
    // operator[] opens an interface's entry on first use; the seen totals are shared, so after a
    // switch the new interface only gets growth from then on.
    InterfaceBytes& bytes = m_internet[m_lastInterface];
    bytes.ipv4.down += Grow(down4, m_seen.down4);
    bytes.ipv4.up += Grow(up4, m_seen.up4);
    bytes.ipv6.down += Grow(down6, m_seen.down6);
    bytes.ipv6.up += Grow(up6, m_seen.up6);
}

void MetricsExporter::CountExecutables(const MeterSnapshot& snapshot) {
    struct Growth {
        std::string name;
        Directions bytes;
    };
    std::vector<Growth> withoutSeries;
    for (const ProcessInfo& info : snapshot.processes) {
        std::string name = ToUtf8(info.strName);
        // The seen entry is created on first sight and never removed.
        Directions& seen = m_seenExecutables[name];
        const Directions growth{Grow(Bytes(info.llRecvBytes), seen.down),
                                Grow(Bytes(info.llSendBytes), seen.up)};
        // Executables that added nothing keep their old lastActiveTick, which is what lets them
        // age toward handover.
        if (growth.down == 0 && growth.up == 0) {
            continue;
        }
        if (auto named = m_named.find(name); named != m_named.end()) {
            named->second.bytes.down += growth.down;
            named->second.bytes.up += growth.up;
            named->second.lastActiveTick = m_ticks;
        } else {
            withoutSeries.push_back({std::move(name), growth});
        }
    }
    // The busiest first: they take free series, then those of long-idle ones.
    std::sort(withoutSeries.begin(), withoutSeries.end(), [](const Growth& a, const Growth& b) {
        const std::uint64_t sumA = a.bytes.down + a.bytes.up;
        const std::uint64_t sumB = b.bytes.down + b.bytes.up;
        return sumA != sumB ? sumA > sumB : a.name < b.name;
    });
    for (Growth& growth : withoutSeries) {
        bool hasSeries = m_named.size() < m_options.maxExecutables;
        // With maxExecutables 0 m_named stays empty and every executable goes to others.
        if (!hasSeries && !m_named.empty()) {
            // min_element returns the first of equally idle series, so ties go to the smallest
            // name.
            auto idlest =
                std::min_element(m_named.begin(), m_named.end(), [](const auto& a, const auto& b) {
                    return a.second.lastActiveTick < b.second.lastActiveTick;
                });
            // With a 300-tick wait at tick 1000, a series last active at 650 (350 idle) is handed
            // over, one at 800 is not; each newcomer can evict at most one.
            if (m_ticks - idlest->second.lastActiveTick >= m_options.idleTicksBeforeHandover) {
                // Keeping the evicted bytes lets the executable resume its series later instead of
                // restarting at zero.
                m_retired[idlest->first] = idlest->second.bytes;
                m_named.erase(idlest);
                hasSeries = true;
            }
        }
        if (hasSeries) {
            // A series given up before goes on from where it stopped: no
            // series of an executable ever goes down.
            Directions bytes = growth.bytes;
            if (auto retired = m_retired.find(growth.name); retired != m_retired.end()) {
                bytes.down += retired->second.down;
                bytes.up += retired->second.up;
                m_retired.erase(retired);
            }
            // The new series starts active at this tick, so later newcomers this tick look for
            // other idle ones.
            m_named.emplace(std::move(growth.name), ExecutableSeries{bytes, m_ticks});
        } else {
            // Bytes credited to others stay there; a later series for the same executable counts
            // only its growth from then on plus any retired bytes.
            m_others.down += growth.bytes.down;
            m_others.up += growth.bytes.up;
        }
    }
    m_unattributed.down += Grow(Bytes(snapshot.unattributed.llRecvBytes), m_seenUnattributed.down);
    m_unattributed.up += Grow(Bytes(snapshot.unattributed.llSendBytes), m_seenUnattributed.up);
}

MetricFamilies MetricsExporter::Families(const MeterSnapshot& snapshot) const {
    MetricFamilies families;
    // Six is the most families pushed below.
    families.reserve(6);

    MetricFamily internet{"tallyvane_internet_bytes_total",
                          "Bytes between the watched addresses and hosts outside their subnet, "
                          "counted on the interface watched at the time.",
                          MetricType::kCounter,
                          {}};
    // The map gives interfaces in name order, each with four samples: down and up for IPv4 and
    // IPv6.
    for (const auto& [name, bytes] : m_internet) {
        const std::pair<const char*, const Directions*> perFamily[] = {{"ipv4", &bytes.ipv4},
                                                                       {"ipv6", &bytes.ipv6}};
        for (const auto& [family, directions] : perFamily) {
            internet.samples.push_back(
                Sample({{"direction", "down"}, {"family", family}, {"interface", name}},
                       directions->down));
            internet.samples.push_back(Sample(
                {{"direction", "up"}, {"family", family}, {"interface", name}}, directions->up));
        }
    }
    families.push_back(std::move(internet));

    // Without accounting this tick the process family is left out, while its counters are kept.
    if (snapshot.processesAccounted) {
        MetricFamily executables{
            "tallyvane_process_bytes_total",
            "Internet bytes per executable; \"[other/executables]\" sums those without a series "
            "of their own, \"[no owner/unattributed]\" the traffic whose owner was not found.",
            MetricType::kCounter,
            {}};
        // Two samples for each named series plus the others and unattributed pairs.
        executables.samples.reserve(2 * (m_named.size() + 2));
        auto add = [&executables](const std::string& name, const Directions& bytes) {
            executables.samples.push_back(
                Sample({{"direction", "down"}, {"executable", name}}, bytes.down));
            executables.samples.push_back(
                Sample({{"direction", "up"}, {"executable", name}}, bytes.up));
        };
        for (const auto& [name, series] : m_named) {
            add(name, series.bytes);
        }
        add(kOtherExecutablesLabel, m_others);
        add(ToUtf8(kUnattributedName), m_unattributed);
        families.push_back(std::move(executables));
    }

    families.push_back({"tallyvane_dropped_packets_total",
                        "Packets the system dropped before the capture saw them.",
                        MetricType::kCounter,
                        {Sample({}, m_dropped)}});
    families.push_back({"tallyvane_flow_records_lost_total",
                        "Flow records the per-executable accounting lost (the totals lose "
                        "nothing).",
                        MetricType::kCounter,
                        {Sample({}, m_flowRecordsLost)}});
    families.push_back({"tallyvane_capturing",
                        "1 while the meter captures packets, 0 otherwise.",
                        MetricType::kGauge,
                        {Sample({}, snapshot.captureState == CaptureState::kCapturing ? 1 : 0)}});
    families.push_back({"tallyvane_build_info",
                        "The running version of Tallyvane.",
                        MetricType::kGauge,
                        {Sample({{"version", m_options.version}}, 1)}});
    return families;
}

}  // namespace tv
