// The usage history in one SQLite file: write-ahead logging (a reader never
// waits for the recording meter, and a meter killed mid-write loses only the
// transaction it was in), a schema with a version and its migrations, and an
// application id by which the file is known as ours. A file that is not ours
// is only ever opened read-only to find out what it is.
#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_map>

#include "base/wide_text.h"
#include "history/history_store.h"
#include "history/sqlite/sqlite_handle.h"

namespace tv {
namespace {

using sqlite::Connection;
using sqlite::Statement;

// "TVHS" in the file's header: the file is the usage history of Tallyvane.
constexpr std::int64_t kApplicationId = 0x54564853;

// Each migration brings the schema from the version before it to its own.
struct Migration {
    // Versions must rise along kMigrations: Migrate runs, in array order, each entry whose version
    // is above the file's user_version, and kSchemaVersion is read from the last entry.
    int version;
    const char* sql;
};

// Version 1 makes every table, so a new file at user_version 0 runs it whole. The bucket tables
// are WITHOUT ROWID and keyed by start first, which matches the ON CONFLICT targets of the upserts
// in Prepare and the range reads on start.
constexpr std::array kMigrations{
    Migration{1, R"sql(
CREATE TABLE settings(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE interfaces(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE executables(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE internet_5min(start INTEGER NOT NULL, interface INTEGER NOT NULL,
  family INTEGER NOT NULL, down INTEGER NOT NULL, up INTEGER NOT NULL,
  PRIMARY KEY(start, interface, family)) WITHOUT ROWID;
CREATE TABLE internet_hourly(start INTEGER NOT NULL, interface INTEGER NOT NULL,
  family INTEGER NOT NULL, down INTEGER NOT NULL, up INTEGER NOT NULL,
  PRIMARY KEY(start, interface, family)) WITHOUT ROWID;
CREATE TABLE internet_daily(start INTEGER NOT NULL, interface INTEGER NOT NULL,
  family INTEGER NOT NULL, down INTEGER NOT NULL, up INTEGER NOT NULL,
  PRIMARY KEY(start, interface, family)) WITHOUT ROWID;
CREATE TABLE executable_hourly(start INTEGER NOT NULL, executable INTEGER NOT NULL,
  down INTEGER NOT NULL, up INTEGER NOT NULL, PRIMARY KEY(start, executable)) WITHOUT ROWID;
CREATE TABLE executable_daily(start INTEGER NOT NULL, executable INTEGER NOT NULL,
  down INTEGER NOT NULL, up INTEGER NOT NULL, PRIMARY KEY(start, executable)) WITHOUT ROWID;
)sql"},
};
// Taken from the last migration, so appending a migration raises it; with the one entry shown it
// is 1.
constexpr int kSchemaVersion = kMigrations.back().version;

// What a file holds, found without writing to it.
enum class Contents { kEmpty, kOurs, kForeign };

// An ok error means the reading worked; contents and version then describe the file.
struct Classified {
    Contents contents = Contents::kEmpty;
    std::int64_t version = 0;
    HistoryError error;
};

// Reads the application id, user_version and the count of schema objects, all without writing.
// Matching id means ours; all three zero means empty; anything else is foreign. For example, id 0
// and version 0 with one table in the file is foreign.
Classified Classify(Connection& db, const std::wstring& path) {
    Classified c;
    std::int64_t applicationId = 0;
    std::int64_t objects = 0;
    if (!db.QueryInt("PRAGMA application_id", applicationId) ||
        !db.QueryInt("PRAGMA user_version", c.version) ||
        !db.QueryInt("SELECT count(*) FROM sqlite_schema", objects)) {
        c.error = sqlite::ErrorOf(db.LastCode(), path, db.LastMessage());
        // QueryInt can fail without an error code (no row), and that would leave an ok error with
        // contents still kEmpty; this turns it into a failure so the file is never taken as empty
        // by mistake.
        if (c.error.ok()) {
            c.error = HistoryError{HistoryProblem::kFailed, path + L": cannot be read"};
        }
        return c;
    }
    if (applicationId == kApplicationId) {
        c.contents = Contents::kOurs;
    } else if (applicationId == 0 && objects == 0 && c.version == 0) {
        c.contents = Contents::kEmpty;  // a new file (or an empty one): ours to make
    } else {
        c.contents = Contents::kForeign;
        c.error = HistoryError{HistoryProblem::kForeign,
                               path + L": a database of another program, left as it is"};
    }
    // A newer file stays kOurs but carries an error, so Open returns before either a reader or the
    // writer touches it.
    if (c.contents == Contents::kOurs && c.version > kSchemaVersion) {
        c.error = HistoryError{HistoryProblem::kNewerSchema,
                               path + L": made by a newer Tallyvane (schema version " +
                                   std::to_wstring(c.version) + L"), left as it is"};
    }
    return c;
}

// Open must succeed before any other method: it ends in Prepare, which makes the statements the
// other methods step. OpenHistoryStore hands out only a store whose Open succeeded.
class SqliteHistoryStore final : public HistoryStore {
  public:
    explicit SqliteHistoryStore(std::wstring path) : m_path(std::move(path)) {}

    HistoryError Open(HistoryAccess access);

    const std::wstring& Path() const override { return m_path; }
    // The "latest" setting is written by AddBatch; 0 when no batch with a latest time was ever
    // written.
    std::int64_t Latest() override { return Setting("latest").value_or(0); }
    HistoryError Write(const HistoryBatch& batch) override;
    HistoryError Cutoffs(TierCutoffs& cutoffs) override;
    HistoryError ReadInternet(HistoryTier tier, std::int64_t from, std::int64_t to,
                              std::vector<InternetBucketRow>& rows) override;
    HistoryError SumExecutables(HistoryTier tier, std::int64_t from, std::int64_t to,
                                std::map<std::string, HistoryBytes>& sums) override;
    HistoryError EarliestDay(std::optional<std::int64_t>& start) override;
    std::optional<std::int64_t> Setting(std::string_view key) override;

  private:
    // Takes the connection's last code, for failures reported by Prepare or QueryInt rather than
    // returned.
    HistoryError Failure() const {
        return sqlite::ErrorOf(m_db.LastCode(), m_path, m_db.LastMessage());
    }
    // Takes the code a step or Exec returned, so it is reported even after later calls change the
    // connection's last code.
    HistoryError Failure(int code) const {
        return sqlite::ErrorOf(code, m_path, m_db.LastMessage());
    }
    // Brings a new or older file up to the schema, in one transaction.
    HistoryError Migrate();
    HistoryError Prepare();
    // Adds the batch inside the open transaction; SQLITE_DONE or an error.
    int AddBatch(const HistoryBatch& batch);
    int Prune(std::int64_t latest);
    int PutSetting(std::string_view key, std::int64_t value);
    // The row id of a name in a table of names, made when missing; 0 on an error.
    std::int64_t NameId(Statement& insert, Statement& select,
                        std::unordered_map<std::string, std::int64_t>& cache,
                        const std::string& name);

    std::wstring m_path;
    Connection m_db;
    // AddBatch uses index 0 for the five-minute buckets, 1 for hourly and 2 for daily, so the tier
    // casts in Prepare have to give these same indices.
    Statement m_internetUpsert[3];
    Statement m_executableUpsert[2];  // hourly, daily
    Statement m_insertInterface, m_selectInterface, m_insertExecutable, m_selectExecutable;
    Statement m_putSetting, m_getSetting;
    // Name to row id, so a name known to this store costs no statement. Write clears both on a
    // rollback, since ids made in that transaction no longer exist.
    std::unordered_map<std::string, std::int64_t> m_interfaceIds, m_executableIds;
};

// Only these fixed names are joined into SQL text; the return after the switch covers a tier value
// outside the three cases.
const char* InternetTable(HistoryTier tier) {
    switch (tier) {
        case HistoryTier::kFiveMinutes:
            return "internet_5min";
        case HistoryTier::kHourly:
            return "internet_hourly";
        case HistoryTier::kDaily:
            return "internet_daily";
    }
    return "internet_daily";
}

// Executables have no five-minute table, so every tier but daily reads the hourly one.
const char* ExecutableTable(HistoryTier tier) {
    return tier == HistoryTier::kDaily ? "executable_daily" : "executable_hourly";
}

HistoryError SqliteHistoryStore::Open(HistoryAccess access) {
    const std::string path = ToUtf8(m_path);
    std::error_code error;
    // symlink_status does not follow a link, so a link at the path counts as existing and not a
    // regular file. An error (such as no file) counts as not existing.
    const auto status = std::filesystem::symlink_status(path, error);
    const bool exists = !error && std::filesystem::exists(status);
    if (exists && !std::filesystem::is_regular_file(status)) {
        return HistoryError{HistoryProblem::kNotADatabase, m_path + L": not a file"};
    }
    // A reader never makes the file.
    if (!exists && access == HistoryAccess::kRead) {
        return HistoryError{HistoryProblem::kMissing, m_path + L": no usage history yet"};
    }
    Classified classified;
    if (exists) {
        // Read-only and without following a link: what the file is, found
        // without a chance of changing it.
        Connection probe;
        // The probe is closed by its destructor at the end of this block, before m_db opens the
        // same file.
        if (const int code = probe.Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
            code != SQLITE_OK) {
            return sqlite::ErrorOf(code, m_path, probe.LastMessage());
        }
        // A locked file is waited on for up to a second instead of failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(probe.get(), 1000);
        classified = Classify(probe, m_path);
        if (!classified.error.ok()) {
            return classified.error;
        }
    }
    if (access == HistoryAccess::kRead) {
        // The file exists but holds nothing yet, which a reader treats like a missing one.
        if (classified.contents == Contents::kEmpty) {
            return HistoryError{HistoryProblem::kMissing, m_path + L": no usage history yet"};
        }
        // Readers never migrate: only a writable open runs Migrate.
        if (classified.version < kSchemaVersion) {
            return HistoryError{HistoryProblem::kOlderSchema,
                                m_path +
                                    L": made by an older Tallyvane; the recording meter "
                                    L"brings it up to date"};
        }
        if (const int code = m_db.Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
            code != SQLITE_OK) {
            return sqlite::ErrorOf(code, m_path, m_db.LastMessage());
        }
        sqlite3_busy_timeout(m_db.get(), 1000);
        return Prepare();
    }
    // The file is made before SQLite opens it so the owner-only mode is in place before any data
    // is written; the error_code form keeps a failure to set the mode from throwing.
    if (!exists) {
        // Which programs the user ran is the user's own: the file (and the
        // log and index files SQLite makes beside it, which take its mode)
        // is readable by the owner alone.
        std::ofstream(path, std::ios::binary | std::ios::app).close();
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    }
    if (const int code =
            m_db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
        code != SQLITE_OK) {
        return sqlite::ErrorOf(code, m_path, m_db.LastMessage());
    }
    // SQLite can open read-only when asked for read-write (for example without write permission);
    // this returns 1 then, and the writer stops here.
    if (sqlite3_db_readonly(m_db.get(), "main") == 1) {
        return HistoryError{HistoryProblem::kReadOnly, m_path + L": the file cannot be written"};
    }
    sqlite3_busy_timeout(m_db.get(), 1000);
    // A file that did not exist keeps the default kEmpty and version 0, so it is migrated too.
    if (classified.contents == Contents::kEmpty || classified.version < kSchemaVersion) {
        if (HistoryError migrated = Migrate(); !migrated.ok()) {
            return migrated;
        }
    }
    // Committed transactions survive a crash of the program (not of the
    // system) without a flush to disk at each.
    if (m_db.Exec("PRAGMA synchronous=NORMAL") != SQLITE_OK) {
        return Failure();
    }
    return Prepare();
}

HistoryError SqliteHistoryStore::Migrate() {
    // Write-ahead logging is a property of the file, set outside a transaction.
    Statement wal = m_db.Prepare("PRAGMA journal_mode=WAL");
    if (!wal) {
        return Failure();
    }
    // Setting the journal mode yields one row naming the new mode, so SQLITE_ROW is success here.
    if (const int code = wal.Step(); code != SQLITE_ROW) {
        return Failure(code);
    }
    wal = Statement();
    // IMMEDIATE takes the write lock at once, so a second writer opening at the same time waits
    // under the busy timeout instead of also migrating.
    if (const int code = m_db.Exec("BEGIN IMMEDIATE"); code != SQLITE_OK) {
        return Failure(code);
    }
    // Checked again inside the transaction: nothing changed it meanwhile.
    Classified now = Classify(m_db, m_path);
    // A file found foreign or newer inside the transaction turns into SQLITE_ERROR, so no
    // migration runs and its own error is reported below.
    int code = now.error.ok() ? SQLITE_OK : SQLITE_ERROR;
    for (const Migration& migration : kMigrations) {
        if (code != SQLITE_OK) {
            break;
        }
        // For example, version 0 runs migration 1; version 1 runs none and only stamps.
        if (migration.version > now.version) {
            code = m_db.Exec(migration.sql);
        }
    }
    if (code == SQLITE_OK) {
        // Stamped in the same transaction as the tables, so the file is marked ours exactly when
        // its schema is complete.
        const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                  ";PRAGMA user_version=" + std::to_string(kSchemaVersion);
        code = m_db.Exec(stamp.c_str());
    }
    if (code == SQLITE_OK) {
        code = m_db.Exec("COMMIT");
    }
    if (code != SQLITE_OK) {
        // Built before ROLLBACK, which would replace the connection's last message.
        HistoryError failed = now.error.ok() ? Failure(code) : now.error;
        m_db.Exec("ROLLBACK");
        return failed;
    }
    return {};
}

HistoryError SqliteHistoryStore::Prepare() {
    for (HistoryTier tier :
         {HistoryTier::kFiveMinutes, HistoryTier::kHourly, HistoryTier::kDaily}) {
        // Indexed by the tier's value, matching the indices AddBatch uses.
        m_internetUpsert[static_cast<int>(tier)] =
            m_db.Prepare(std::string("INSERT INTO ") + InternetTable(tier) +
                         "(start,interface,family,down,up) VALUES(?,?,?,?,?) "
                         "ON CONFLICT(start,interface,family) DO UPDATE SET "
                         "down=down+excluded.down, up=up+excluded.up");
    }
    for (int i = 0; i < 2; ++i) {
        m_executableUpsert[i] = m_db.Prepare(
            std::string("INSERT INTO ") + (i == 0 ? "executable_hourly" : "executable_daily") +
            "(start,executable,down,up) VALUES(?,?,?,?) ON CONFLICT(start,executable) DO UPDATE "
            "SET down=down+excluded.down, up=up+excluded.up");
    }
    // INSERT OR IGNORE leaves an existing name as it is, so the select that follows finds the id
    // either way.
    m_insertInterface = m_db.Prepare("INSERT OR IGNORE INTO interfaces(name) VALUES(?)");
    m_selectInterface = m_db.Prepare("SELECT id FROM interfaces WHERE name=?");
    m_insertExecutable = m_db.Prepare("INSERT OR IGNORE INTO executables(name) VALUES(?)");
    m_selectExecutable = m_db.Prepare("SELECT id FROM executables WHERE name=?");
    // Settings replace their value, unlike the buckets, which add.
    m_putSetting = m_db.Prepare(
        "INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
        "value=excluded.value");
    m_getSetting = m_db.Prepare("SELECT value FROM settings WHERE key=?");
    // A reader prepares the writing statements too: on a read-only file
    // they still prepare, and are never run.
    if (!m_getSetting || !m_selectExecutable || !m_internetUpsert[2]) {
        return Failure();
    }
    return {};
}

std::optional<std::int64_t> SqliteHistoryStore::Setting(std::string_view key) {
    // Reset before and after each use, also on the path without a row, so the statement does not
    // stay mid-step holding its read open.
    m_getSetting.Reset();
    m_getSetting.Bind(1, key);
    if (m_getSetting.Step() != SQLITE_ROW) {
        m_getSetting.Reset();
        return std::nullopt;
    }
    const std::int64_t value = m_getSetting.Int(0);
    m_getSetting.Reset();
    return value;
}

int SqliteHistoryStore::PutSetting(std::string_view key, std::int64_t value) {
    m_putSetting.Reset();
    m_putSetting.Bind(1, key);
    m_putSetting.Bind(2, value);
    // Left unreset; the next call's Reset clears it.
    return m_putSetting.Step();
}

// Row ids SQLite assigns start at 1, so 0 is free to mean an error.
std::int64_t SqliteHistoryStore::NameId(Statement& insert, Statement& select,
                                        std::unordered_map<std::string, std::int64_t>& cache,
                                        const std::string& name) {
    if (const auto it = cache.find(name); it != cache.end()) {
        return it->second;
    }
    insert.Reset();
    insert.Bind(1, name);
    // INSERT OR IGNORE finishes with SQLITE_DONE both when it adds the name and when the name was
    // already there.
    if (insert.Step() != SQLITE_DONE) {
        return 0;
    }
    select.Reset();
    select.Bind(1, name);
    if (select.Step() != SQLITE_ROW) {
        return 0;
    }
    const std::int64_t id = select.Int(0);
    select.Reset();
    cache.emplace(name, id);
    return id;
}

int SqliteHistoryStore::AddBatch(const HistoryBatch& batch) {
    // Each tier gets every byte; the coarser ones summed here first, so that
    // each of their buckets costs one statement.
    std::map<InternetBucketKey, HistoryBytes> tiers[3];
    // Two five-minute buckets of one interface and family that floor to the same hour fold into
    // one hourly entry here, so they cost one upsert there instead of two.
    for (const auto& [key, bytes] : batch.internet) {
        tiers[0][key] += bytes;
        tiers[1][{FloorTo(key.start, kSecondsPerHour), key.interfaceName, key.family}] += bytes;
        tiers[2][{FloorTo(key.start, kSecondsPerDay), key.interfaceName, key.family}] += bytes;
    }
    for (int t = 0; t < 3; ++t) {
        Statement& upsert = m_internetUpsert[t];
        for (const auto& [key, bytes] : tiers[t]) {
            const std::int64_t id =
                NameId(m_insertInterface, m_selectInterface, m_interfaceIds, key.interfaceName);
            // A failed name lookup ends the batch with the connection's code; Write then rolls
            // everything back.
            if (id == 0) {
                return m_db.LastCode();
            }
            upsert.Reset();
            upsert.Bind(1, key.start);
            upsert.Bind(2, id);
            upsert.Bind(3, std::int64_t{key.family});
            upsert.Bind(4, static_cast<std::int64_t>(bytes.down));
            upsert.Bind(5, static_cast<std::int64_t>(bytes.up));
            if (const int code = upsert.Step(); code != SQLITE_DONE) {
                return code;
            }
        }
    }
    // The batch's executable buckets go to the hourly table as they are, and folded into days for
    // the daily one.
    std::map<ExecutableBucketKey, HistoryBytes> daily;
    for (const auto& [key, bytes] : batch.executables) {
        daily[{FloorTo(key.start, kSecondsPerDay), key.name}] += bytes;
    }
    for (int t = 0; t < 2; ++t) {
        Statement& upsert = m_executableUpsert[t];
        for (const auto& [key, bytes] : t == 0 ? batch.executables : daily) {
            const std::int64_t id =
                NameId(m_insertExecutable, m_selectExecutable, m_executableIds, key.name);
            if (id == 0) {
                return m_db.LastCode();
            }
            upsert.Reset();
            upsert.Bind(1, key.start);
            upsert.Bind(2, id);
            upsert.Bind(3, static_cast<std::int64_t>(bytes.down));
            upsert.Bind(4, static_cast<std::int64_t>(bytes.up));
            if (const int code = upsert.Step(); code != SQLITE_DONE) {
                return code;
            }
        }
    }
    // Settings from the batch are written before "latest", all in the same transaction.
    for (const auto& [key, value] : batch.settings) {
        if (const int code = PutSetting(key, value); code != SQLITE_DONE) {
            return code;
        }
    }
    // Only a positive latest time is recorded and moves the cut-offs; a batch without one prunes
    // nothing.
    if (batch.latest > 0) {
        if (const int code = PutSetting("latest", batch.latest); code != SQLITE_DONE) {
            return code;
        }
        return Prune(batch.latest);
    }
    return SQLITE_DONE;
}

// Daily tables are never pruned: only the five-minute and hourly tiers have cuts.
int SqliteHistoryStore::Prune(std::int64_t latest) {
    // The cut-offs only move on: what was forgotten stays forgotten, and
    // each finer tier is whole from its cut-off on.
    struct Cut {
        const char* key;
        std::int64_t at;
        std::vector<const char*> tables;
    };
    // The five-minute cut is floored to an hour and the hourly cut to a day, so each finer tier
    // starts on a bucket boundary of the next coarser tier.
    const Cut cuts[] = {
        {"five_minutes_from",
         FloorTo(latest - kKeepFiveMinuteSeconds, kSecondsPerHour),
         {"internet_5min"}},
        {"hourly_from",
         FloorTo(latest - kKeepHourlySeconds, kSecondsPerDay),
         {"internet_hourly", "executable_hourly"}},
    };
    for (const Cut& cut : cuts) {
        // A missing setting reads as 0, so the first cut past 0 always runs; a cut at or before
        // the stored one is skipped.
        if (cut.at <= Setting(cut.key).value_or(0)) {
            continue;
        }
        for (const char* table : cut.tables) {
            // Prepared per table; the statement's destructor finalizes it at the end of each pass.
            Statement erase = m_db.Prepare(std::string("DELETE FROM ") + table + " WHERE start<?");
            if (!erase) {
                return m_db.LastCode();
            }
            erase.Bind(1, cut.at);
            if (const int code = erase.Step(); code != SQLITE_DONE) {
                return code;
            }
        }
        // Recorded after the deletes and in the same transaction, so the stored cut-off and the
        // remaining rows agree.
        if (const int code = PutSetting(cut.key, cut.at); code != SQLITE_DONE) {
            return code;
        }
    }
    return SQLITE_DONE;
}

// The whole batch is one transaction: either all of it is committed or none.
HistoryError SqliteHistoryStore::Write(const HistoryBatch& batch) {
    if (const int code = m_db.Exec("BEGIN IMMEDIATE"); code != SQLITE_OK) {
        return Failure(code);
    }
    int code = AddBatch(batch);
    if (code == SQLITE_DONE) {
        code = m_db.Exec("COMMIT");
        if (code == SQLITE_OK) {
            return {};
        }
    }
    // Built before ROLLBACK so the failing call's message is kept; a failed COMMIT reports the
    // commit's code.
    const HistoryError failed = Failure(code);
    m_db.Exec("ROLLBACK");
    // Names added in the transaction went with it.
    m_interfaceIds.clear();
    m_executableIds.clear();
    return failed;
}

// 0 where no cut has been made yet.
HistoryError SqliteHistoryStore::Cutoffs(TierCutoffs& cutoffs) {
    cutoffs.fiveMinutesFrom = Setting("five_minutes_from").value_or(0);
    cutoffs.hourlyFrom = Setting("hourly_from").value_or(0);
    return {};
}

// Reads the half-open range [from, to): with from 0 and to 3600 a bucket at 0 is read and one at
// 3600 is not. Rows are appended to what the vector already holds.
HistoryError SqliteHistoryStore::ReadInternet(HistoryTier tier, std::int64_t from, std::int64_t to,
                                              std::vector<InternetBucketRow>& rows) {
    Statement read = m_db.Prepare(
        std::string("SELECT t.start, i.name, t.family, t.down, t.up FROM ") + InternetTable(tier) +
        " t JOIN interfaces i ON i.id=t.interface "
        "WHERE t.start>=? AND t.start<? ORDER BY t.start");
    if (!read) {
        return Failure();
    }
    read.Bind(1, from);
    read.Bind(2, to);
    int code;
    while ((code = read.Step()) == SQLITE_ROW) {
        // Counts are stored as SQLite's signed integers and cast back to unsigned bytes.
        rows.push_back(InternetBucketRow{read.Int(0), read.Text(1), static_cast<int>(read.Int(2)),
                                         HistoryBytes{static_cast<std::uint64_t>(read.Int(3)),
                                                      static_cast<std::uint64_t>(read.Int(4))}});
    }
    return code == SQLITE_DONE ? HistoryError{} : Failure(code);
}

// SQL sums each executable's buckets in [from, to), and += adds those sums to what the map already
// holds.
HistoryError SqliteHistoryStore::SumExecutables(HistoryTier tier, std::int64_t from,
                                                std::int64_t to,
                                                std::map<std::string, HistoryBytes>& sums) {
    Statement read = m_db.Prepare(
        std::string("SELECT e.name, s.down, s.up FROM (SELECT executable, sum(down) AS down, "
                    "sum(up) AS up FROM ") +
        ExecutableTable(tier) +
        " WHERE start>=? AND start<? GROUP BY executable) s "
        "JOIN executables e ON e.id=s.executable");
    if (!read) {
        return Failure();
    }
    read.Bind(1, from);
    read.Bind(2, to);
    int code;
    while ((code = read.Step()) == SQLITE_ROW) {
        sums[read.Text(0)] += HistoryBytes{static_cast<std::uint64_t>(read.Int(1)),
                                           static_cast<std::uint64_t>(read.Int(2))};
    }
    return code == SQLITE_DONE ? HistoryError{} : Failure(code);
}

// min over an empty table still yields one row, holding NULL, so the column type decides whether
// there is a day.
HistoryError SqliteHistoryStore::EarliestDay(std::optional<std::int64_t>& start) {
    Statement read = m_db.Prepare("SELECT min(start) FROM internet_daily");
    if (!read) {
        return Failure();
    }
    const int code = read.Step();
    if (code != SQLITE_ROW) {
        return Failure(code);
    }
    // Cleared first, so an empty table leaves no value from an earlier call.
    start.reset();
    if (sqlite3_column_type(read.get(), 0) != SQLITE_NULL) {
        start = read.Int(0);
    }
    return {};
}

}  // namespace

// On failure result.store stays empty, and the store's destructor closes whatever Open had opened.
HistoryOpenResult OpenHistoryStore(const std::wstring& path, HistoryAccess access) {
    auto store = std::make_unique<SqliteHistoryStore>(path);
    HistoryOpenResult result;
    result.error = store->Open(access);
    if (result.error.ok()) {
        result.store = std::move(store);
    }
    return result;
}

}  // namespace tv
