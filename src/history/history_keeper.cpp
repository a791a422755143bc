/*
 * Keeps the usage history on a thread of its own, while snapshots from the meter's thread go into
 * the recorder under the mutex. The thread's Run loop wakes at each write interval, on a WriteNow
 * request, on a question or at the stop. Each cycle moves the recorder's batch into m_waiting and
 * writes it through the store, or retries opening when a passing problem or another meter's lock
 * may have cleared. It then refreshes the dates and the stored totals for today, the week and the
 * plan month. Status adds the stored, waiting and still pending bytes, so the figures include what
 * is not yet on disk.
 */
#include "history/history_keeper.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/wide_text.h"
#include "history/history_texts.h"
#include "log/log.h"

namespace tv {
namespace {

constexpr const char* kNoticeMonthKey = "notice_month";
constexpr const char* kNoticeLevelKey = "notice_level";

}  // namespace

HistoryOptions HistoryOptionsFor(const TallyvaneConfig& config, const std::wstring& folder) {
    HistoryOptions options;
    options.folder = folder;
    options.record = config.m_bRecordHistory;
    // The cast comes first, so the product is taken in 64 bits; the megabytes are decimal, so 500
    // gives 500,000,000 bytes.
    options.monthlyLimitBytes = static_cast<std::uint64_t>(config.m_llMonthlyLimitMB) * 1000000u;
    options.monthStartDay = config.m_iMonthStartDay;
    return options;
}

std::chrono::milliseconds HistoryWriteInterval(const char* text) {
    // Null, text that does not begin with a number, or a value outside 100..60000 gives the
    // minute: "250" gives 250 ms, while "50" and "-5" give 60000 ms.
    int ms = 0;
    if (text == nullptr || std::from_chars(text, text + std::strlen(text), ms).ec != std::errc() ||
        ms < 100 || ms > kHistoryWriteInterval.count()) {
        return kHistoryWriteInterval;
    }
    return std::chrono::milliseconds(ms);
}

// The dates are set here from the clock so that Status has a today and a month start before the
// thread's first RefreshMonth.
HistoryKeeper::HistoryKeeper(Host& host, HistoryOptions options, HistoryOpener open, UtcClock clock,
                             HistorySay say)
    : m_host(host),
      m_zone(host.LocalTimeZone()),
      m_options(std::move(options)),
      m_open(std::move(open)),
      m_clock(std::move(clock)),
      m_say(std::move(say)) {
    m_status.limitBytes = m_options.monthlyLimitBytes;
    m_status.today = LocalDateAt(m_clock(), m_zone);
    m_status.monthStart = PlanMonthStart(m_status.today, m_options.monthStartDay);
}

HistoryKeeper::~HistoryKeeper() {
    Stop();
}

bool HistoryKeeper::Start() {
    // A second Start is refused, and so is any Start after Stop, because m_stopping stays set; the
    // thread is assigned under the mutex, which WriteNow checks it under.
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stopping) {
        return false;
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        LogError(L"the usage history's thread could not start: %ls", FromUtf8(e.what()).c_str());
        return false;
    }
    return true;
}

void HistoryKeeper::Stop() {
    // The thread is moved out under the mutex, so a repeated Stop finds nothing to join, and a
    // WriteNow still waiting sees it gone on the next notify. Run sees m_stopping, runs a last
    // cycle and exits.
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void HistoryKeeper::Take(const MeterSnapshot& snapshot) {
    // The clock is read before locking, so the mutex is held only for the recorder's own work.
    const std::int64_t now = m_clock();
    std::lock_guard lock(m_mutex);
    m_recorder.Take(snapshot, now);
}

void HistoryKeeper::TakeFinalTotals(const MeterTotals& totals) {
    const std::int64_t now = m_clock();
    std::lock_guard lock(m_mutex);
    m_recorder.TakeFinalTotals(totals, now);
}

RecentBytes HistoryKeeper::RecentBytesOf(const std::map<InternetBucketKey, HistoryBytes>& internet,
                                         HistoryDate today, HistoryDate monthStart) const {
    // Each bucket counts toward every period that starts on or before the bucket's local date.
    // With today on a Wednesday, a Tuesday bucket counts toward the week and, when the plan month
    // began by then, the month, but not toward today.
    RecentBytes bytes;
    const std::int64_t day = DayNumber(today);
    const std::int64_t week = DayNumber(WeekStart(today));
    const std::int64_t month = DayNumber(monthStart);
    for (const auto& [key, direction] : internet) {
        const std::int64_t at = DayNumber(BucketDate(key.start, HistoryTier::kFiveMinutes, m_zone));
        bytes.today += at >= day ? direction.Total() : 0;
        bytes.week += at >= week ? direction.Total() : 0;
        bytes.month += at >= month ? direction.Total() : 0;
    }
    return bytes;
}

HistoryStatus HistoryKeeper::Status() const {
    std::lock_guard lock(m_mutex);
    HistoryStatus status = m_status;
    // The recorder's pending bytes are counted with the waiting and stored ones, so the totals
    // grow at each Take rather than at each write.
    const RecentBytes pending =
        RecentBytesOf(m_recorder.PendingInternet(), status.today, status.monthStart);
    status.todayBytes = m_storedBytes.today + m_waitingBytes.today + pending.today;
    status.weekBytes = m_storedBytes.week + m_waitingBytes.week + pending.week;
    status.monthBytes = m_storedBytes.month + m_waitingBytes.month + pending.month;
    return status;
}

int HistoryKeeper::TakeLimitNotice() {
    // Status takes the mutex itself, so it is called before this method locks.
    const HistoryStatus status = Status();
    if (status.limitBytes == 0) {
        return 0;
    }
    const std::uint64_t percent = PercentOfLimit(status.monthBytes, status.limitBytes);
    // Use at 85 percent of the limit gives 80; anything from 100 percent up gives 100.
    const int reached = percent >= 100 ? 100 : percent >= 80 ? 80 : 0;
    std::lock_guard lock(m_mutex);
    const std::int64_t month = DayNumber(status.monthStart);
    // A new plan month, known by its start's day number, clears the level so that both notices can
    // come again.
    if (m_noticeMonth != month) {
        m_noticeMonth = month;
        m_noticeLevel = 0;
    }
    // Within a month the level only rises: 100 follows 80, but 80 never follows 100.
    if (reached <= m_noticeLevel) {
        return 0;
    }
    m_noticeLevel = reached;
    // Kept in the file (by a recording meter) so that a restart does not
    // give the same notice again this month.
    m_recorder.KeepSetting(kNoticeMonthKey, month);
    m_recorder.KeepSetting(kNoticeLevelKey, reached);
    return reached;
}

void HistoryKeeper::Ask(HistoryQuestion question) {
    {
        std::lock_guard lock(m_mutex);
        m_questions.push_back(std::move(question));
    }
    // The notify comes after the unlock; Run's wait sees the queue is not empty and answers the
    // question before any cycle.
    m_wake.notify_all();
}

bool HistoryKeeper::WriteNow() {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) {
        return false;
    }
    // Run marks as served only the requests it read before its cycle, so a request made during a
    // cycle waits for the next one.
    const std::uint64_t request = ++m_writeRequests;
    m_wake.notify_all();
    // When Stop has taken the thread, the wait also ends, and the last result is returned.
    m_wake.wait(lock, [&] { return m_writesServed >= request || !m_thread.joinable(); });
    return m_lastWriteOk;
}

void HistoryKeeper::Say(const std::wstring& line) {
    LogWarning(L"%ls", line.c_str());
    if (m_say) {
        m_say(line);
    }
}

void HistoryKeeper::SetState(HistoryRecording recording, HistoryError error) {
    // Said once per state and problem, not at each retry.
    if (recording != m_said || error.problem != m_saidProblem) {
        const HistoryRecording before = m_said;
        m_said = recording;
        m_saidProblem = error.problem;
        switch (recording) {
            case HistoryRecording::kRecording:
                // The recording-again line is said only when coming back from a problem, not from
                // the first start.
                if (before == HistoryRecording::kProblem) {
                    Say(kRecordingAgainText);
                }
                LogInfo(L"Usage history: recording in %ls", DatabasePath().c_str());
                break;
            case HistoryRecording::kOtherMeter:
                Say(kOtherMeterRecordsText);
                break;
            case HistoryRecording::kProblem:
                Say(std::wstring(HistoryProblemText(error.problem)) +
                    (error.detail.empty() ? L"" : L" (" + error.detail + L")"));
                break;
            case HistoryRecording::kOff:
                LogInfo(L"%ls", kRecordingOffText);
                break;
            case HistoryRecording::kStarting:
                break;
        }
    }
    std::lock_guard lock(m_mutex);
    m_status.recording = recording;
    m_status.error = std::move(error);
}

void HistoryKeeper::OpenToRead() {
    // An existing store, whether it reads or records, is kept; a failed open leaves m_store null
    // and its reason in m_readError for AnswerQuestions.
    if (m_store) {
        return;
    }
    HistoryOpenResult opened = m_open(DatabasePath(), HistoryAccess::kRead);
    m_store = std::move(opened.store);
    m_storeRecords = false;
    m_readError = std::move(opened.error);
}

void HistoryKeeper::StopRecording() {
    std::lock_guard lock(m_mutex);
    m_recorder.SetRecording(false);
}

void HistoryKeeper::Prepare() {
    // With recording turned off, no lock is sought and the file is only read.
    if (!m_options.record) {
        StopRecording();
        SetState(HistoryRecording::kOff, {});
        OpenToRead();
        return;
    }
    // A lock already held is kept across retries, so only the file is opened again.
    if (!m_lock) {
        // A build without a database takes no lock: it has nothing to record.
        OpenToRead();
        if (m_readError.problem == HistoryProblem::kUnavailable) {
            StopRecording();
            SetState(HistoryRecording::kProblem, m_readError);
            return;
        }
        FileLockAttempt attempt = m_host.TryLockFile(m_options.folder + kHistoryLockFileName);
        if (attempt.result != FileLockResult::kAcquired) {
            StopRecording();
            // Another meter's lock gives kOtherMeter, which Cycle retries each interval; any other
            // lock failure is a problem with its detail.
            if (attempt.result == FileLockResult::kHeldByOther) {
                SetState(HistoryRecording::kOtherMeter, {});
            } else {
                SetState(HistoryRecording::kProblem,
                         HistoryError{HistoryProblem::kFailed, std::move(attempt.problem)});
            }
            OpenToRead();
            return;
        }
        m_lock = std::move(attempt.lock);
    }
    m_store.reset();  // a store opened to read gives way to one that records
    HistoryOpenResult opened = m_open(DatabasePath(), HistoryAccess::kRecord);
    if (!opened.store) {
        // Another meter may try instead, unless the problem may pass, when
        // this one tries again.
        if (!opened.error.Transient()) {
            m_lock.reset();
            StopRecording();
        }
        SetState(HistoryRecording::kProblem, std::move(opened.error));
        OpenToRead();
        return;
    }
    m_store = std::move(opened.store);
    m_storeRecords = true;
    m_readError = {};
    // The file's latest instant becomes the recorder's starting point, so bytes are not placed
    // before what is already in the file.
    const std::int64_t latest = m_store->Latest();
    const std::int64_t noticeMonth = m_store->Setting(kNoticeMonthKey).value_or(0);
    const int noticeLevel = static_cast<int>(m_store->Setting(kNoticeLevelKey).value_or(0));
    {
        std::lock_guard lock(m_mutex);
        // Growth seen from here on is recorded; what came before another
        // meter recorded, or nobody.
        m_recorder.SetLatest(latest);
        m_recorder.SetRecording(true);
        // The file's notice month is taken only when none was noticed in this run or it is the
        // same month, and then the higher level wins: a file showing 80 in this month leaves only
        // the 100 notice to give.
        if (noticeMonth != 0 && (m_noticeMonth == 0 || m_noticeMonth == noticeMonth)) {
            m_noticeMonth = noticeMonth;
            m_noticeLevel = std::max(m_noticeLevel, noticeLevel);
        }
    }
    SetState(HistoryRecording::kRecording, {});
}

bool HistoryKeeper::WritePending() {
    // The batch moves into m_waiting under the mutex, and the disk write happens outside it, so
    // Take is never held up by the file.
    std::uint64_t setBacks = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_recorder.Recording()) {
            return true;
        }
        // After a failed write that may pass, the unwritten batch stays in m_waiting, and the next
        // batch merges into it.
        m_waiting.Merge(m_recorder.TakeBatch());
        m_waitingBytes = RecentBytesOf(m_waiting.internet, m_status.today, m_status.monthStart);
        setBacks = m_recorder.ClockSetBacks();
    }
    // The warning comes once for each rise in the recorder's count of clock set-backs.
    if (setBacks > m_loggedClockSetBacks) {
        m_loggedClockSetBacks = setBacks;
        LogWarning(
            L"Usage history: the clock went back by more than a day; bytes are placed at "
            L"its time again");
    }
    if (m_waiting.Empty()) {
        return true;
    }
    HistoryError error = m_store->Write(m_waiting);
    if (error.ok()) {
        m_waiting = HistoryBatch{};
        // A successful write after a passing problem returns to recording, which says so once.
        if (m_status.recording != HistoryRecording::kRecording) {
            SetState(HistoryRecording::kRecording, {});
        }
        return true;
    }
    if (!error.Transient()) {
        // Nothing more is written to a file that failed so: its bytes stay
        // as they were, and the meter measures on.
        std::lock_guard lock(m_mutex);
        m_recorder.SetRecording(false);
        // The recorder's batch is taken and dropped, so bytes gathered before the failure are
        // never written later.
        m_recorder.TakeBatch();
        m_waiting = HistoryBatch{};
        m_waitingBytes = {};
    }
    SetState(HistoryRecording::kProblem, std::move(error));
    return false;
}

void HistoryKeeper::RefreshMonth() {
    const HistoryDate today = LocalDateAt(m_clock(), m_zone);
    const HistoryDate monthStart = PlanMonthStart(today, m_options.monthStartDay);
    RecentBytes stored;
    // Each query runs outside the mutex, and a failed query counts as 0. The ranges end at the
    // next day or at the next plan month's start.
    if (m_store) {
        HistoryQuery query(*m_store, m_zone);
        const auto bytesOf = [&](HistoryDate from, HistoryDate to) -> std::uint64_t {
            FamilyBytes total;
            return query.Total(from, to, total).ok() ? total.Both().Total() : 0;
        };
        const HistoryDate tomorrow = AddDays(today, 1);
        stored.today = bytesOf(today, tomorrow);
        stored.week = bytesOf(WeekStart(today), tomorrow);
        stored.month = bytesOf(monthStart, NextPlanMonthStart(monthStart, m_options.monthStartDay));
    }
    std::lock_guard lock(m_mutex);
    m_status.today = today;
    m_status.monthStart = monthStart;
    m_storedBytes = stored;
    // The waiting bytes are recomputed for the new dates, which may have moved to a new day or
    // month.
    m_waitingBytes = RecentBytesOf(m_waiting.internet, today, monthStart);
}

bool HistoryKeeper::Cycle(bool stopping) {
    bool ok = true;
    const HistoryRecording recording = m_status.recording;  // this thread's to change
    const bool transient = m_status.error.Transient();
    // A recording store with a passing problem is written again; a passing problem without one, or
    // another meter's lock, is retried by Prepare. At the stop, the other meter's lock is not
    // sought. With recording off, or after a lasting problem, only the refresh runs.
    if (recording == HistoryRecording::kRecording ||
        (recording == HistoryRecording::kProblem && transient && m_storeRecords)) {
        ok = WritePending();  // (again, when the file was busy or the disk full)
    } else if ((recording == HistoryRecording::kProblem && transient) ||
               (recording == HistoryRecording::kOtherMeter && !stopping)) {
        // The opening is tried again, and the lock, which the other meter
        // may have let go.
        Prepare();
        // When Prepare now records, what is pending is written in the same cycle.
        ok = m_status.recording != HistoryRecording::kRecording || WritePending();
    }
    RefreshMonth();
    // The cycle is false whenever the state ends in a problem, even when no write was tried.
    return ok && m_status.recording != HistoryRecording::kProblem;
}

void HistoryKeeper::AnswerQuestions(std::unique_lock<std::mutex>& lock) {
    while (!m_questions.empty()) {
        HistoryQuestion question = std::move(m_questions.front());
        m_questions.pop_front();
        // The mutex is let go while a question runs, so Take, Status and Ask go on; questions
        // queued meanwhile, including by a question, are answered in this same loop.
        lock.unlock();
        if (m_store) {
            HistoryQuery query(*m_store, m_zone);
            question(&query, {});
        } else {
            // When no read error was kept but there is no store, the file is reported missing at
            // its path.
            question(nullptr, m_readError.ok()
                                  ? HistoryError{HistoryProblem::kMissing, DatabasePath()}
                                  : m_readError);
        }
        lock.lock();
    }
}

void HistoryKeeper::Run() {
    // Opening and the first refresh happen before the loop, and the first timed write comes one
    // interval after them.
    Prepare();
    RefreshMonth();
    auto due = std::chrono::steady_clock::now() + m_options.writeInterval;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_until(lock, due, [this] {
            return m_stopping || m_writeRequests > m_writesServed || !m_questions.empty();
        });
        AnswerQuestions(lock);
        const bool stopping = m_stopping;
        const std::uint64_t requests = m_writeRequests;
        // A question alone wakes the loop but runs no cycle before the due time; requests is read
        // before the cycle, so only those requests count as served.
        if (stopping || requests > m_writesServed || std::chrono::steady_clock::now() >= due) {
            lock.unlock();
            const bool ok = Cycle(stopping);
            lock.lock();
            m_lastWriteOk = ok;
            m_writesServed = requests;
            m_wake.notify_all();
            // The due time restarts after every cycle, so a WriteNow also moves the next timed
            // write a full interval away.
            due = std::chrono::steady_clock::now() + m_options.writeInterval;
        }
        // The stop has already run its cycle above, so the last pending bytes are written before
        // the loop ends.
        if (stopping) {
            break;
        }
    }
    // Questions asked during the last write are answered too.
    AnswerQuestions(lock);
    // Requests made after the final cycle are marked served, so their WriteNow calls return
    // instead of waiting.
    m_writesServed = m_writeRequests;
    m_wake.notify_all();
    lock.unlock();
    // The file is whole on disk, and the lock free for another meter.
    m_store.reset();
    // The lock is released only after the store is closed, so a meter that takes it next opens a
    // file this one no longer holds.
    m_lock.reset();
}

}  // namespace tv
