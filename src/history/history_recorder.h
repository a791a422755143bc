// HistoryRecorder: turns the meter's snapshots into the usage history's
// buckets. The meter's counters only grow while it runs; each snapshot adds
// what they grew by since the one before, placed at the wall-clock time of
// the snapshot: the Internet bytes in the five-minute bucket of the interface
// watched (the last one named), by family and direction, and each
// executable's bytes in its hour.
//
// The wall clock may jump back (set by hand, a correction): bytes are never
// placed before the latest instant already placed, so the past is never
// rewritten; they go to the latest bucket until the clock has caught up. A
// clock that went back by more than kClockBackTolerance (a clock that ran far
// ahead, then was mended) is believed again.
//
// Not thread-safe: its owner (HistoryKeeper) guards it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/history_batch.h"
#include "meter/meter_snapshot.h"

namespace tv {

inline constexpr std::int64_t kClockBackTolerance = 86400;  // a day

class HistoryRecorder {
  public:
    // Growth is recorded while recording (from the start, until its owner
    // knows whether it may record); otherwise each snapshot only becomes the
    // point the next growth is measured from. Stopping drops what is pending.
    void SetRecording(bool recording);
    bool Recording() const { return m_recording; }
    // The latest instant the history already holds bytes at (from the file):
    // pending bytes placed before it move to it.
    void SetLatest(std::int64_t latest);

    // Adds what the snapshot's counters grew by, at the wall-clock time utcNow.
    void Take(const MeterSnapshot& snapshot, std::int64_t utcNow);
    // The meter's totals once it has stopped (what the system still held
    // after the last tick): their Internet growth.
    void TakeFinalTotals(const MeterTotals& totals, std::int64_t utcNow);

    // What was added since the last batch was taken; the pending buckets are
    // empty afterwards.
    HistoryBatch TakeBatch();
    // The Internet bytes not yet taken (the executables' are gathered apart
    // until a batch is taken).
    // A value to keep with the next batch's bytes.
    void KeepSetting(const std::string& key, std::int64_t value) {
        m_pending.settings[key] = value;
    }
    const std::map<InternetBucketKey, HistoryBytes>& PendingInternet() const {
        return m_pending.internet;
    }
    bool HasPending() const;
    // Where bytes of a snapshot at utcNow go (the clock's rule above); moves
    // the latest instant on.
    std::int64_t Place(std::int64_t utcNow);
    // Times the clock was found to have gone back (for the log).
    std::uint64_t ClockSetBacks() const { return m_clockSetBacks; }

  private:
    void AddInternet(std::uint64_t down, std::uint64_t up, std::uint64_t down6, std::uint64_t up6,
                     const std::string& interfaceName, std::int64_t at);
    // The counters the previous snapshot showed.
    struct Seen {
        std::uint64_t down4 = 0, up4 = 0, down6 = 0, up6 = 0;
    };
    // An executable's counters as last seen, and what it added since the
    // last batch in the hour it is gathered for: a tick costs a look-up and
    // some arithmetic per executable, the name is converted once a batch.
    struct SeenExecutable {
        std::int64_t sent = 0, received = 0;
        std::int64_t hour = 0;
        HistoryBytes gathered;
    };
    void AddExecutable(const std::wstring& name, SeenExecutable& seen, std::int64_t sent,
                       std::int64_t received, std::int64_t at);
    // Moves what the executables gathered into the pending buckets.
    void FlushExecutables();
    SeenExecutable& SeenAt(std::size_t index, const std::wstring& name);

    bool m_recording = true;
    std::int64_t m_latest = 0;
    std::uint64_t m_clockSetBacks = 0;
    Seen m_seen;
    std::string m_interface;  // the last interface a snapshot named
    std::unordered_map<std::wstring, SeenExecutable> m_seenExecutables;  // nodes stay put
    // The entries in the order the last snapshot listed the executables (its
    // order changes only when one comes or goes): a name compared, no hash.
    std::vector<std::pair<const std::wstring*, SeenExecutable*>> m_order;
    SeenExecutable m_seenUnattributed;
    HistoryBatch m_pending;
};

}  // namespace tv
