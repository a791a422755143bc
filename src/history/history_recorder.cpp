/*
 * Turns the growth of the meter's cumulative counters into pending history buckets. Each Take
 * measures Internet growth by family, and each executable's growth, against the counters last
 * seen. The time it uses comes from Place, which holds back backward clock jumps of up to
 * kClockBackTolerance. Internet growth goes straight into five-minute buckets in m_pending, while
 * each executable gathers its bytes per hour in its SeenExecutable. FlushExecutables moves the
 * gathered bytes into m_pending, and TakeBatch flushes and hands over the whole batch, which
 * SetLatest can first shift forward to the file's latest instant.
 */
#include "history/history_recorder.h"

#include <algorithm>
#include <utility>

#include "base/wide_text.h"
#include "history/history_time.h"

namespace tv {
namespace {

// What a counter grew by since it was last seen; a counter that started
// again (a smaller value) grew by all it shows.
std::uint64_t Grow(std::uint64_t now, std::uint64_t& seen) {
    // Example: seen 1000 and now 1500 gives 500; after a restart, now 200 gives 200.
    const std::uint64_t growth = now >= seen ? now - seen : now;
    seen = now;
    return growth;
}

std::uint64_t Grow(std::int64_t now, std::int64_t& seen) {
    const std::int64_t growth = now >= seen ? now - seen : now;
    seen = now;
    // A negative result, possible only when now itself is negative, counts as zero growth.
    return growth > 0 ? static_cast<std::uint64_t>(growth) : 0;
}

}  // namespace

void HistoryRecorder::SetRecording(bool recording) {
    if (!recording) {
        // Stopping drops pending buckets and gathered bytes but keeps the seen counters, so growth
        // resumes from the last snapshot instead of counting everything again.
        m_pending = HistoryBatch{};
        for (auto& [name, seen] : m_seenExecutables) {
            seen.gathered = {};
        }
        m_seenUnattributed.gathered = {};
    }
    m_recording = recording;
}

bool HistoryRecorder::HasPending() const {
    // Gathered executable bytes count as pending even before a flush moves them into m_pending.
    if (!m_pending.Empty()) {
        return true;
    }
    for (const auto& [name, seen] : m_seenExecutables) {
        if (!seen.gathered.Empty()) {
            return true;
        }
    }
    return !m_seenUnattributed.gathered.Empty();
}

void HistoryRecorder::SetLatest(std::int64_t latest) {
    // Not later: nothing moves. More than kClockBackTolerance later: m_latest becomes latest but
    // pending bytes keep their buckets.
    if (latest <= m_latest || latest - m_latest > kClockBackTolerance) {
        m_latest = std::max(m_latest, latest);
        return;
    }
    // The file holds bytes later than some counted before it was opened
    // (the clock was set back between runs): those go to the latest bucket.
    m_latest = latest;
    // Gathered executable bytes are moved into m_pending first so they shift along with the rest.
    FlushExecutables();
    HistoryBatch placed;
    for (auto& [key, bytes] : m_pending.internet) {
        InternetBucketKey at = key;
        // Buckets starting before latest's five-minute bucket move to it; later ones stay. Two
        // buckets may now share a key, and += merges them.
        at.start = std::max(at.start, FloorTo(latest, kSecondsPerFiveMinutes));
        placed.internet[at] += bytes;
    }
    for (auto& [key, bytes] : m_pending.executables) {
        ExecutableBucketKey at = key;
        at.start = std::max(at.start, FloorTo(latest, kSecondsPerHour));
        placed.executables[at] += bytes;
    }
    m_pending.internet = std::move(placed.internet);
    m_pending.executables = std::move(placed.executables);
    m_pending.latest = latest;
}

std::int64_t HistoryRecorder::Place(std::int64_t utcNow) {
    if (utcNow >= m_latest) {
        m_latest = utcNow;
    } else if (m_latest - utcNow > kClockBackTolerance) {
        ++m_clockSetBacks;
        m_latest = utcNow;
    }
    return m_latest;
}

void HistoryRecorder::Take(const MeterSnapshot& s, std::int64_t utcNow) {
    if (!s.interfaceName.empty()) {
        m_interface = s.interfaceName;
    }
    // Place runs only while recording, so a paused recorder never moves m_latest.
    const std::int64_t at = m_recording ? Place(utcNow) : utcNow;
    AddInternet(s.downTotal, s.upTotal, s.downTotalIpv6, s.upTotalIpv6, m_interface, at);
    // Without process accounting only Internet growth is taken; executable counters and m_order
    // stay untouched.
    if (!s.processesAccounted) {
        return;
    }
    for (std::size_t i = 0; i < s.processes.size(); ++i) {
        const ProcessInfo& info = s.processes[i];
        AddExecutable(info.strName, SeenAt(i, info.strName), info.llSendBytes, info.llRecvBytes,
                      at);
    }
    // Trimmed to this snapshot's length so entries beyond it cannot be matched next time.
    m_order.resize(s.processes.size());
    // Under the name the file keeps for it, whatever the display language.
    AddExecutable(kUnattributedName, m_seenUnattributed, s.unattributed.llSendBytes,
                  s.unattributed.llRecvBytes, at);
}

HistoryRecorder::SeenExecutable& HistoryRecorder::SeenAt(std::size_t index,
                                                         const std::wstring& name) {
    // Fast path: the same name at the same index as in the last snapshot. Otherwise the entry is
    // found or added by name, and its address goes into m_order. Those addresses stay valid
    // because unordered_map nodes do not move when the table rehashes.
    if (index < m_order.size() && *m_order[index].first == name) {
        return *m_order[index].second;
    }
    auto& entry = *m_seenExecutables.try_emplace(name).first;
    if (index >= m_order.size()) {
        m_order.resize(index + 1);
    }
    m_order[index] = {&entry.first, &entry.second};
    return entry.second;
}

void HistoryRecorder::TakeFinalTotals(const MeterTotals& totals, std::int64_t utcNow) {
    const std::int64_t at = m_recording ? Place(utcNow) : utcNow;
    AddInternet(totals.downTotal, totals.upTotal, totals.downTotalIpv6, totals.upTotalIpv6,
                m_interface, at);
}

void HistoryRecorder::AddInternet(std::uint64_t down, std::uint64_t up, std::uint64_t down6,
                                  std::uint64_t up6, const std::string& interfaceName,
                                  std::int64_t at) {
    // Until an interface was ever named, recorded bytes wait in the counters
    // (they come with the first one named).
    if (m_recording && interfaceName.empty()) {
        return;
    }
    // The totals include IPv6; IPv4 is the rest, clamped at zero if the IPv6 counter is larger.
    const std::uint64_t down4 = down >= down6 ? down - down6 : 0;
    const std::uint64_t up4 = up >= up6 ? up - up6 : 0;
    // Grow runs even when not recording, so the seen counters follow the meter and the next growth
    // is measured from here.
    const HistoryBytes ipv4{Grow(down4, m_seen.down4), Grow(up4, m_seen.up4)};
    const HistoryBytes ipv6{Grow(down6, m_seen.down6), Grow(up6, m_seen.up6)};
    if (!m_recording) {
        return;
    }
    // For example, at = 1000 falls in the five-minute bucket starting at 900.
    const std::int64_t start = FloorTo(at, kSecondsPerFiveMinutes);
    if (!ipv4.Empty()) {
        m_pending.internet[{start, interfaceName, kFamilyIpv4}] += ipv4;
    }
    if (!ipv6.Empty()) {
        m_pending.internet[{start, interfaceName, kFamilyIpv6}] += ipv6;
    }
    m_pending.latest = m_latest;
}

void HistoryRecorder::AddExecutable(const std::wstring& name, SeenExecutable& seen,
                                    std::int64_t sent, std::int64_t received, std::int64_t at) {
    // Received fills the first (down) slot and sent the second, in the same order as the Internet
    // bytes above.
    const HistoryBytes bytes{Grow(received, seen.received), Grow(sent, seen.sent)};
    if (!m_recording || bytes.Empty()) {
        return;
    }
    const std::int64_t hour = FloorTo(at, kSecondsPerHour);
    // Entering a new hour sends the previous hour's gathered bytes to m_pending under that hour.
    // For example, bytes gathered during 10:00 are filed there by the first tick at 11:00.
    if (hour != seen.hour && !seen.gathered.Empty()) {
        m_pending.executables[{seen.hour, ToUtf8(name)}] += seen.gathered;
        seen.gathered = {};
    }
    seen.hour = hour;
    seen.gathered += bytes;
    m_pending.latest = m_latest;
}

void HistoryRecorder::FlushExecutables() {
    // The only place besides AddExecutable where a name is converted to UTF-8.
    auto flush = [this](const std::wstring& name, SeenExecutable& seen) {
        if (!seen.gathered.Empty()) {
            m_pending.executables[{seen.hour, ToUtf8(name)}] += seen.gathered;
            seen.gathered = {};
        }
    };
    for (auto& [name, seen] : m_seenExecutables) {
        flush(name, seen);
    }
    flush(kUnattributedName, m_seenUnattributed);
}

HistoryBatch HistoryRecorder::TakeBatch() {
    FlushExecutables();
    // std::exchange leaves m_pending empty, settings included.
    HistoryBatch batch = std::exchange(m_pending, HistoryBatch{});
    // batch.latest is set even when the batch holds no bytes.
    batch.latest = m_latest;
    return batch;
}

}  // namespace tv
