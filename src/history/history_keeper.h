// HistoryKeeper: the usage history of one running meter. The meter's face
// hands it every snapshot (Take, on whatever thread ticks the meter: cheap,
// in memory); the keeper's own thread does everything that touches the disk:
// it takes the machine user's history lock (one recording meter per data
// folder), opens the file, writes what was added in one transaction at most
// once per write interval (a minute) and at the stop, and answers the views'
// questions. A meter that does not hold the lock measures on and records
// nothing (it asks again each interval, and records from when it gets it);
// a file it must not write is never written, and the reason is said once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/config.h"
#include "history/history_query.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "meter/meter_snapshot.h"
#include "platform/host.h"

namespace tv {

// The longest (and usual) time between two writes.
inline constexpr std::chrono::milliseconds kHistoryWriteInterval{60000};

struct HistoryOptions {
    std::wstring folder;                  // the program's data folder, ending in a separator
    bool record = true;                   // false: read only, never recorded
    std::uint64_t monthlyLimitBytes = 0;  // 0: no limit
    int monthStartDay = 1;                // 1..28
    std::chrono::milliseconds writeInterval = kHistoryWriteInterval;
};

// The options config.ini gives, for the data folder (ending in a separator).
HistoryOptions HistoryOptionsFor(const TallyvaneConfig& config, const std::wstring& folder);

// The environment variable through which tests have the history written more
// often than once a minute (milliseconds, 100..60000); never less often.
inline constexpr const char* kHistoryWriteIntervalVariable = "TALLYVANE_HISTORY_WRITE_INTERVAL_MS";
// The write interval its text (null: unset) asks for; the minute otherwise.
std::chrono::milliseconds HistoryWriteInterval(const char* text);

// Opens the history file (OpenHistoryStore, or a test's own).
using HistoryOpener = std::function<HistoryOpenResult(const std::wstring& path, HistoryAccess)>;
// The wall clock: UTC seconds since 1970.
using UtcClock = std::function<std::int64_t()>;
// A line for the user (standard error), said once per state.
using HistorySay = std::function<void(const std::wstring& line)>;

enum class HistoryRecording {
    kStarting,    // the lock and the file are being looked at
    kRecording,   // this meter records
    kOtherMeter,  // another meter holds the lock and records
    kProblem,     // this meter may record but cannot (error says why)
    kOff,         // recording is turned off
};

// Internet bytes, both directions, kept or about to be, from the starts of
// today, of this week and of the plan month on.
struct RecentBytes {
    std::uint64_t today = 0;
    std::uint64_t week = 0;
    std::uint64_t month = 0;
};

struct HistoryStatus {
    HistoryRecording recording = HistoryRecording::kStarting;
    HistoryError error;            // why not, with kProblem (or why the views cannot read)
    HistoryDate today{};           // the local date
    HistoryDate monthStart{};      // the first day of the current plan month
    std::uint64_t todayBytes = 0;  // today's Internet bytes, both directions
    std::uint64_t weekBytes = 0;   // this week's (from Monday)
    std::uint64_t monthBytes = 0;  // the plan month's
    std::uint64_t limitBytes = 0;  // the plan's limit; 0: none
};

// A question answered on the keeper's thread: the views over the file as it
// is now (null, with why, when it cannot be read).
using HistoryQuestion = std::function<void(HistoryQuery* query, const HistoryError& error)>;

class HistoryKeeper {
  public:
    // The host (lock, time zone) must outlive the keeper.
    HistoryKeeper(Host& host, HistoryOptions options, HistoryOpener open, UtcClock clock,
                  HistorySay say = {});
    ~HistoryKeeper();
    HistoryKeeper(const HistoryKeeper&) = delete;
    HistoryKeeper& operator=(const HistoryKeeper&) = delete;

    // Starts the keeper's thread; false when it could not start.
    bool Start();
    // Writes what is still pending (after a last Take) and joins the thread.
    // Any number of times.
    void Stop();

    // A tick's snapshot, from the thread that ticks the meter.
    void Take(const MeterSnapshot& snapshot);
    // The meter's totals once it has stopped (see HistoryRecorder).
    void TakeFinalTotals(const MeterTotals& totals);

    HistoryStatus Status() const;
    // The percentage of the plan's limit (80 or 100) the month's use has
    // newly reached, once each per plan month; 0 when none is due.
    int TakeLimitNotice();
    // Queues a question for the keeper's thread (answered before the stop).
    void Ask(HistoryQuestion question);

    const HistoryOptions& Options() const { return m_options; }
    const TimeZoneRule& Zone() const { return m_zone; }
    std::wstring DatabasePath() const { return m_options.folder + kHistoryFileName; }

    // One write now, as the interval's would, waited for (for tests that
    // step the keeper); false when this meter may record but cannot.
    bool WriteNow();

  private:
    void Run();
    // Takes the lock and opens the file to record, or to read.
    void Prepare();
    void OpenToRead();
    // What the recorder holds is dropped, and growth from now on too.
    void StopRecording();
    // A write of what is pending, and whatever a failed state may retry
    // (not when stopping); false when a write failed.
    bool Cycle(bool stopping);
    bool WritePending();
    // Answers the queued questions; the lock is held on entry and on return.
    void AnswerQuestions(std::unique_lock<std::mutex>& lock);
    // The month's, the week's and today's bytes in the file, and the dates.
    void RefreshMonth();
    void SetState(HistoryRecording recording, HistoryError error);
    void Say(const std::wstring& line);
    RecentBytes RecentBytesOf(const std::map<InternetBucketKey, HistoryBytes>& internet,
                              HistoryDate today, HistoryDate monthStart) const;

    Host& m_host;
    const TimeZoneRule& m_zone;
    HistoryOptions m_options;
    HistoryOpener m_open;
    UtcClock m_clock;
    HistorySay m_say;

    // The keeper's thread's own.
    std::unique_ptr<HeldFileLock> m_lock;
    std::unique_ptr<HistoryStore> m_store;  // to record (with the lock) or to read
    bool m_storeRecords = false;            // m_store was opened to record
    HistoryError m_readError;               // why there is no store to read
    std::uint64_t m_loggedClockSetBacks = 0;
    HistoryBatch m_waiting;  // taken, not yet written
    HistoryRecording m_said = HistoryRecording::kStarting;
    HistoryProblem m_saidProblem = HistoryProblem::kNone;

    mutable std::mutex m_mutex;  // what follows
    std::condition_variable m_wake;
    HistoryRecorder m_recorder;
    HistoryStatus m_status;
    RecentBytes m_storedBytes;       // in the file, for m_status's dates
    RecentBytes m_waitingBytes;      // of m_waiting
    std::int64_t m_noticeMonth = 0;  // day number of the month noticed in
    int m_noticeLevel = 0;           // the percentage noticed in it
    std::deque<HistoryQuestion> m_questions;
    bool m_stopping = false;
    std::uint64_t m_writeRequests = 0;  // WriteNow's requests, numbered
    std::uint64_t m_writesServed = 0;   // the last request a finished write served
    bool m_lastWriteOk = true;
    std::thread m_thread;
};

}  // namespace tv
