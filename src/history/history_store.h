// The usage history's file, behind an interface that names no database: what
// the history keeps (tiers of buckets) and the few questions the views ask.
// OpenHistoryStore is implemented once per build: over SQLite where the build
// has it (history/sqlite/), or saying that history is not available
// (history/unavailable/).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_batch.h"
#include "history/history_time.h"

namespace tv {

// How long the finer buckets are kept; daily buckets are kept for ever.
inline constexpr std::int64_t kKeepFiveMinuteSeconds = 48 * kSecondsPerHour;
inline constexpr std::int64_t kKeepHourlySeconds = 90 * kSecondsPerDay;

// The file's name in the program's data folder, and that of the lock beside
// it that the recording meter holds.
inline constexpr const wchar_t* kHistoryFileName = L"history.sqlite";
inline constexpr const wchar_t* kHistoryLockFileName = L"history.lock";

enum class HistoryProblem {
    kNone,
    kUnavailable,   // this build keeps no history
    kMissing,       // no history file yet (reading only)
    kNotADatabase,  // the file is not a database, or is damaged
    kForeign,       // a database of another program
    kNewerSchema,   // made by a newer Tallyvane
    kOlderSchema,   // made by an older Tallyvane, not yet brought up to date (reading only)
    kReadOnly,      // the file cannot be written
    kBusy,          // another program holds the file locked
    kFull,          // the disk is full
    kFailed,        // any other error (the detail says)
};

struct HistoryError {
    HistoryProblem problem = HistoryProblem::kNone;
    std::wstring detail;  // the path and the database's own words

    bool ok() const { return problem == HistoryProblem::kNone; }
    // A problem that may go away by itself: writing is tried again later.
    bool Transient() const {
        return problem == HistoryProblem::kBusy || problem == HistoryProblem::kFull;
    }
};

struct InternetBucketRow {
    std::int64_t start = 0;  // UTC seconds
    std::string interfaceName;
    int family = kFamilyIpv4;
    HistoryBytes bytes;
};

// From which instant each finer tier holds every byte written (earlier ones
// were forgotten); before hourlyFrom only the daily tier does. hourlyFrom
// (for the Internet bytes and the executables' alike) is a UTC day's start,
// fiveMinutesFrom an hour's, and hourlyFrom <= fiveMinutesFrom.
struct TierCutoffs {
    std::int64_t fiveMinutesFrom = 0;
    std::int64_t hourlyFrom = 0;
};

class HistoryStore {
  public:
    virtual ~HistoryStore() = default;

    // Where the file is (for messages).
    virtual const std::wstring& Path() const = 0;
    // The latest instant bytes were placed at; 0 for an empty history.
    virtual std::int64_t Latest() = 0;
    // Adds the batch to every tier and forgets the finer buckets older than
    // their keeping time (counted back from the batch's latest instant), in
    // one transaction: all or nothing.
    virtual HistoryError Write(const HistoryBatch& batch) = 0;

    virtual HistoryError Cutoffs(TierCutoffs& cutoffs) = 0;
    // The Internet buckets of the tier that start in [from, to).
    virtual HistoryError ReadInternet(HistoryTier tier, std::int64_t from, std::int64_t to,
                                      std::vector<InternetBucketRow>& rows) = 0;
    // The bytes of each executable over the tier's buckets (hourly or daily)
    // that start in [from, to), added to sums by UTF-8 name.
    virtual HistoryError SumExecutables(HistoryTier tier, std::int64_t from, std::int64_t to,
                                        std::map<std::string, HistoryBytes>& sums) = 0;
    // The start of the earliest daily bucket; nothing for an empty history.
    virtual HistoryError EarliestDay(std::optional<std::int64_t>& start) = 0;
    // A value kept with the bytes (see HistoryBatch::settings); nothing when unset.
    virtual std::optional<std::int64_t> Setting(std::string_view key) = 0;
};

enum class HistoryAccess {
    kRecord,  // made when missing, brought up to date, written
    kRead,    // never made or changed
};

struct HistoryOpenResult {
    std::unique_ptr<HistoryStore> store;  // null when it cannot be used
    HistoryError error;
};

// Opens the history file at path. Whatever fails, a file that is not the
// history's (not a database, another program's, a newer one) is left exactly
// as it was: never written, never removed.
HistoryOpenResult OpenHistoryStore(const std::wstring& path, HistoryAccess access);

}  // namespace tv
