// The keeper over a real history file: one recording meter per data folder,
// the month's use and its notices, and files it must not write (not a
// database, another program's, a newer one, read-only, locked, on a full
// disk), which it leaves exactly as they were while the meter measures on.
#include "history/history_keeper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "base/wide_text.h"
#include "history/history_texts.h"
#include "history/sqlite/history_fixture.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

using test::Date;
using test::Utc;

// Each keeper's write interval. The tests call WriteNow and Stop themselves and read the file
// right after, so they rely on no timed write coming between those calls.
constexpr std::chrono::hours kNoTimedWrites{1};

// The meter's counters as a face hands them over.
MeterSnapshot Counters(std::uint64_t down, std::uint64_t up,
                       std::vector<std::pair<std::wstring, std::int64_t>> sent = {}) {
    // The totals are running counts since the meter began, not growth. In the first test, a first
    // snapshot of 100 down and 10 up followed by 350 and 40 stores 390. That is the whole of the
    // later pair, with no baseline subtracted.
    MeterSnapshot s;
    s.interfaceName = "eth0";
    s.downTotal = down;
    s.upTotal = up;
    s.processesAccounted = true;
    for (const auto& [name, bytes] : sent) {
        ProcessInfo info;
        info.strName = name;
        info.llSendBytes = bytes;
        s.processes.push_back(info);
    }
    return s;
}

class KeeperTest : public ::testing::Test {
  protected:
    // Every keeper reads the fake clock now_ and hands each line it says to said_. Passing a limit
    // of 0 leaves the month limit at that value.
    std::unique_ptr<HistoryKeeper> MakeKeeper(const test::TempDir& dir, std::uint64_t limit = 0) {
        HistoryOptions options;
        options.folder = dir.WideDir();
        options.monthlyLimitBytes = limit;
        options.writeInterval = kNoTimedWrites;
        auto keeper = std::make_unique<HistoryKeeper>(
            host_, options, OpenHistoryStore, [this] { return now_.load(); },
            [this](const std::wstring& line) {
                std::lock_guard lock(mutex_);
                said_.push_back(ToUtf8(line));
            });
        // EXPECT, not ASSERT: gtest's ASSERT macros can only be used in functions returning void.
        EXPECT_TRUE(keeper->Start());
        return keeper;
    }
    // Returns a copy taken under the lock, so callers can compare it freely.
    std::vector<std::string> Said() {
        std::lock_guard lock(mutex_);
        return said_;
    }
    // The month's Internet bytes as the file has them.
    static std::uint64_t Stored(const test::TempDir& dir, HistoryDate first, HistoryDate end) {
        // Opens the file with kRead access, and a missing or unopenable file counts as 0 bytes.
        // The day range is [first, end) in UTC, so Date(2024, 5, 10) to Date(2024, 5, 11) covers
        // the 10th only. Both families are summed, down plus up.
        HistoryOpenResult opened =
            OpenHistoryStore(dir.WideDir() + kHistoryFileName, HistoryAccess::kRead);
        if (!opened.store) {
            return 0;
        }
        const test::FixedOffsetZone utc;
        HistoryQuery query(*opened.store, utc);
        FamilyBytes total;
        EXPECT_TRUE(query.Total(first, end, total).ok());
        return total.Both().Total();
    }

    test::FakeHost host_;
    // Seconds since the epoch, so now_ += 30 moves the clock thirty seconds. It starts at noon UTC
    // on May 10th.
    std::atomic<std::int64_t> now_{Utc(2024, 5, 10, 12)};
    std::mutex mutex_;
    std::vector<std::string> said_;
};

TEST_F(KeeperTest, RecordsTheGrowthOfEachTickAndWritesTheRestAtTheStop) {
    test::TempDir dir;
    auto keeper = MakeKeeper(dir);
    keeper->Take(Counters(100, 10, {{L"curl", 10}}));
    now_ += 30;
    keeper->Take(Counters(350, 40, {{L"curl", 40}}));
    ASSERT_TRUE(keeper->WriteNow());
    EXPECT_EQ(Stored(dir, Date(2024, 5, 10), Date(2024, 5, 11)), 390u);
    EXPECT_EQ(keeper->Status().recording, HistoryRecording::kRecording);
    EXPECT_EQ(keeper->Status().monthBytes, 390u);

    keeper->Take(Counters(1350, 40, {{L"curl", 40}}));
    // Status counts what the keeper holds but has not yet written: 390 stored plus the 1000 more
    // down.
    EXPECT_EQ(keeper->Status().monthBytes, 1390u);  // 1000 not written yet
    MeterTotals final;
    final.downTotal = 1400;  // what the system still held at the stop
    final.upTotal = 40;
    // The final totals add 50 down (1400 - 1350) before Stop writes everything. Stored then
    // becomes 1350 + 50 + 40 = 1440.
    keeper->TakeFinalTotals(final);
    keeper->Stop();
    EXPECT_EQ(Stored(dir, Date(2024, 5, 10), Date(2024, 5, 11)), 1440u);

    HistoryOpenResult opened =
        OpenHistoryStore(dir.WideDir() + kHistoryFileName, HistoryAccess::kRead);
    ASSERT_TRUE(opened.store);
    const test::FixedOffsetZone utc;
    HistoryQuery query(*opened.store, utc);
    std::vector<ExecutableUsage> executables;
    ASSERT_TRUE(query.Executables(Date(2024, 5, 10), Date(2024, 5, 11), executables).ok());
    ASSERT_EQ(executables.size(), 1u);
    EXPECT_EQ(executables[0].name, "curl");
    // A process's send bytes land in the second field. They are stored as its running total of 40,
    // not as the 30 it grew by.
    EXPECT_EQ(executables[0].bytes, (HistoryBytes{0, 40}));
    // A keeper that records without trouble says nothing.
    EXPECT_TRUE(Said().empty());
}

TEST_F(KeeperTest, TodayThisWeekAndThisMonthCountWhatIsKeptAndWhatIsAboutToBe) {
    // The week of Friday, May 3rd began on Monday in April, before the plan month.
    test::TempDir dir;
    // Trace: 100 on April 30th, 200 on May 2nd, then 50 plus 10 unwritten on May 3rd. Today is 60.
    // The week from Monday, April 29th, is 100 + 200 + 60 = 360. The plan month from May 1st
    // leaves out April's 100 and comes to 260.
    now_ = Utc(2024, 4, 30, 12);
    auto keeper = MakeKeeper(dir);
    keeper->Take(Counters(100, 0));
    ASSERT_TRUE(keeper->WriteNow());
    now_ = Utc(2024, 5, 2, 12);
    keeper->Take(Counters(300, 0));
    ASSERT_TRUE(keeper->WriteNow());
    now_ = Utc(2024, 5, 3, 12);
    keeper->Take(Counters(350, 0));
    ASSERT_TRUE(keeper->WriteNow());
    keeper->Take(Counters(360, 0));  // not written yet
    const HistoryStatus status = keeper->Status();
    EXPECT_EQ(status.today, Date(2024, 5, 3));
    EXPECT_EQ(status.todayBytes, 60u);
    EXPECT_EQ(status.weekBytes, 360u);
    EXPECT_EQ(status.monthBytes, 260u);
}

TEST_F(KeeperTest, OneMeterRecordsTheOtherSaysItDoesNotAndTakesOverWhenItEnds) {
    test::TempDir dir;
    auto first = MakeKeeper(dir);
    // The first keeper writes once so the file exists before the second opens it.
    ASSERT_TRUE(first->WriteNow());
    auto second = MakeKeeper(dir);
    // Polled rather than checked once, since the second keeper learns of the first only after it
    // starts.
    ASSERT_TRUE(test::Eventually(
        [&] { return second->Status().recording == HistoryRecording::kOtherMeter; }));
    // Both meters count the same traffic; only the first records it.
    for (std::uint64_t bytes : {100u, 300u}) {
        first->Take(Counters(bytes, 0));
        second->Take(Counters(bytes + 5, 0));
    }
    ASSERT_TRUE(first->WriteNow());
    ASSERT_TRUE(second->WriteNow());
    // Only the first meter's 300 is stored; the second's 105 and 305 are not.
    EXPECT_EQ(Stored(dir, Date(2024, 5, 10), Date(2024, 5, 11)), 300u);
    // The second meter says it is not recording exactly once.
    EXPECT_EQ(Said(), std::vector<std::string>{ToUtf8(kOtherMeterRecordsText)});
    // The reading meter shows the month as the file has it.
    EXPECT_EQ(second->Status().monthBytes, 300u);

    first->Take(Counters(400, 0));
    first->Stop();
    first.reset();
    // The second takes over at its next write, from its counters then on:
    // what it saw while the first recorded is not counted again.
    second->Take(Counters(505, 0));
    ASSERT_TRUE(second->WriteNow());
    EXPECT_EQ(second->Status().recording, HistoryRecording::kRecording);
    second->Take(Counters(555, 0));
    second->Stop();
    // The first stored 400 by its stop. The second's 505 became its starting point, so only 555 -
    // 505 = 50 is added, giving 450. Taking over says nothing new.
    EXPECT_EQ(Stored(dir, Date(2024, 5, 10), Date(2024, 5, 11)), 450u);
    EXPECT_EQ(Said().size(), 1u);
}

TEST_F(KeeperTest, TheLimitIsNoticedAt80And100PercentOnceAMonthAcrossRestarts) {
    test::TempDir dir;
    auto keeper = MakeKeeper(dir, 1000);
    // With a limit of 1000, 790 is 79% and gives no notice. 800 reaches 80% and is handed out
    // once, then reads 0.
    EXPECT_EQ(keeper->TakeLimitNotice(), 0);
    keeper->Take(Counters(790, 0));
    EXPECT_EQ(keeper->TakeLimitNotice(), 0);
    keeper->Take(Counters(800, 0));
    EXPECT_EQ(keeper->TakeLimitNotice(), 80);
    EXPECT_EQ(keeper->TakeLimitNotice(), 0);
    EXPECT_EQ(MonthUseText(Localizer(), keeper->Status().monthBytes, 1000),
              L"This month: 800Bytes / 1.000KB (80%)");
    keeper->Stop();

    keeper = MakeKeeper(dir, 1000);  // a new run, the same month
    // In the new run the keeper reads 800 back from the file. The 80% notice already given is not
    // repeated. Its counters start from zero, so 250 brings the month to 1050 and the 100% notice
    // follows.
    ASSERT_TRUE(keeper->WriteNow());
    EXPECT_EQ(keeper->Status().monthBytes, 800u);
    EXPECT_EQ(keeper->TakeLimitNotice(), 0);
    keeper->Take(Counters(250, 0));
    EXPECT_EQ(keeper->TakeLimitNotice(), 100);
    keeper->Stop();

    // In June the month starts over at 0. The 900 counted is 90%, which gives the 80% notice only.
    now_ = Utc(2024, 6, 1, 0, 30);  // the next month: its own notices
    keeper = MakeKeeper(dir, 1000);
    ASSERT_TRUE(keeper->WriteNow());
    EXPECT_EQ(keeper->Status().monthStart, Date(2024, 6, 1));
    EXPECT_EQ(keeper->Status().monthBytes, 0u);
    keeper->Take(Counters(900, 0));
    EXPECT_EQ(keeper->TakeLimitNotice(), 80);
}

// The bytes of a file, to hold against the same file later.
std::string Bytes(const std::filesystem::path& path) {
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void RunSql(const std::filesystem::path& path, const char* sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates the file when it is absent. The foreign-database case relies on this to
    // make its file from nothing.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A file made read-only for this process: a read-only bind mount over it as
// root (whom file modes do not stop), its mode otherwise.
class ReadOnlyFile {
  public:
    // If the root path fails at its second step, the bind mount is undone and Made() is false, so
    // the test that uses it is skipped. On the non-root path, m_made is set whatever chmod
    // returns.
    explicit ReadOnlyFile(const std::filesystem::path& path) : m_path(path) {
        if (::geteuid() == 0) {
            // On Linux a bind mount cannot be made read-only in the same call; it needs the
            // separate remount that follows.
            m_mounted = ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (m_mounted && ::mount(nullptr, path.c_str(), nullptr,
                                     MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                Undo();
            }
        } else {
            ::chmod(path.c_str(), 0444);
            m_made = true;
        }
        m_made = m_made || m_mounted;
    }
    ~ReadOnlyFile() { Undo(); }
    bool Made() const { return m_made; }

  private:
    void Undo() {
        if (m_mounted) {
            ::umount2(m_path.c_str(), MNT_DETACH);
            m_mounted = false;
        }
    }
    std::filesystem::path m_path;
    bool m_mounted = false;
    bool m_made = false;
};

TEST_F(KeeperTest, AFileItMustNotWriteIsLeftAsItWasAndTheMeterRunsOn) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        HistoryProblem problem;
    };
    // Builds a genuine history file in a scratch folder; the keeper is destroyed at the end of the
    // statement. That file is then copied to the given path under the name these tests use.
    const auto ours = [this](const std::filesystem::path& path) {
        test::TempDir scratch;
        MakeKeeper(scratch)->Take(Counters(77, 7));
        std::filesystem::copy_file(scratch.File("history.sqlite"), path);
    };
    const Case cases[] = {
        {"not a database", [](const auto& path) { std::ofstream(path) << std::string(5000, 'x'); },
         HistoryProblem::kNotADatabase},
        {"a damaged header",
         [&](const auto& path) {
             ours(path);
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(0);
             f << "SQLite formax 3";  // the header's magic, one letter changed
         },
         HistoryProblem::kNotADatabase},
        {"another program's database",
         [](const auto& path) {
             // A well-formed SQLite file whose table is not one the keeper knows.
             RunSql(path, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');");
         },
         HistoryProblem::kForeign},
        {"a newer Tallyvane's file",
         [&](const auto& path) {
             ours(path);
             // Marks the file with a schema number above what the keeper reads.
             RunSql(path, "PRAGMA user_version=99");
         },
         HistoryProblem::kNewerSchema},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Cleared for each case, so the count below holds per case.
            std::lock_guard lock(mutex_);
            said_.clear();
        }
        test::TempDir dir;
        const auto path = dir.File("history.sqlite");
        c.make(path);
        // Taken after the file is made, so the check at the end shows that neither the failed
        // write nor Stop changed a byte.
        const std::string before = Bytes(path);
        auto keeper = MakeKeeper(dir);
        keeper->Take(Counters(1000, 100));
        EXPECT_FALSE(keeper->WriteNow());
        EXPECT_EQ(keeper->Status().recording, HistoryRecording::kProblem);
        EXPECT_EQ(keeper->Status().error.problem, c.problem);
        // Taking further counters after the problem must still work.
        keeper->Take(Counters(2000, 200));  // measuring goes on
        keeper->Stop();
        EXPECT_EQ(Bytes(path), before);
        const auto said = Said();
        ASSERT_EQ(said.size(), 1u);
        // rfind(text, 0) == 0 checks only that the line begins with the problem's text.
        EXPECT_EQ(said[0].rfind(ToUtf8(HistoryProblemText(c.problem)), 0), 0u) << said[0];
    }
}

TEST_F(KeeperTest, AReadOnlyFileIsLeftAsItWas) {
    test::TempDir dir;
    {
        // Destroying this keeper leaves the file with 5 down and 5 up, so there is a file to make
        // read-only.
        auto keeper = MakeKeeper(dir);
        keeper->Take(Counters(5, 5));
    }
    const auto path = dir.File("history.sqlite");
    const std::string before = Bytes(path);
    ReadOnlyFile readOnly(path);
    if (!readOnly.Made()) {
        GTEST_SKIP() << "cannot make the file read-only here";
    }
    auto keeper = MakeKeeper(dir);
    keeper->Take(Counters(1000, 0));
    EXPECT_FALSE(keeper->WriteNow());
    EXPECT_EQ(keeper->Status().error.problem, HistoryProblem::kReadOnly);
    keeper->Stop();
    EXPECT_EQ(Bytes(path), before);
    EXPECT_EQ(Said().size(), 1u);
}

TEST_F(KeeperTest, AFileLockedByAnotherProgramIsWaitedForAndNothingIsLost) {
    test::TempDir dir;
    {
        auto keeper = MakeKeeper(dir);
        keeper->Take(Counters(5, 0));
    }
    const auto path = dir.File("history.sqlite");
    sqlite3* other = nullptr;
    // A second connection holding an exclusive transaction keeps the keeper from writing until
    // COMMIT.
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Taken while the lock is held, so it holds what the first run stored.
    const std::string before = Bytes(path);

    auto keeper = MakeKeeper(dir);
    keeper->Take(Counters(100, 0));
    EXPECT_FALSE(keeper->WriteNow());
    EXPECT_EQ(keeper->Status().error.problem, HistoryProblem::kBusy);
    keeper->Take(Counters(300, 0));
    // The failed write is tried again and fails the same way, yet only one line is said.
    EXPECT_FALSE(keeper->WriteNow());  // still locked: tried again, said once
    EXPECT_EQ(Bytes(path), before);
    EXPECT_EQ(Said().size(), 1u);

    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(keeper->WriteNow());
    EXPECT_EQ(keeper->Status().recording, HistoryRecording::kRecording);
    keeper->Stop();
    // The first run stored 5. The second run's counters begin at zero and reach 300, which the
    // write after the lock kept in full, giving 305.
    EXPECT_EQ(Stored(dir, Date(2024, 5, 10), Date(2024, 5, 11)), 305u);
    // Said()[0] is the busy line whose count was already checked. The second line must be the
    // recording-again text.
    EXPECT_EQ(Said(), (std::vector<std::string>{Said()[0], ToUtf8(kRecordingAgainText)}));
}

TEST_F(KeeperTest, AFullDiskIsWaitedForAndNothingIsLost) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    test::TempDir base;
    test::SmallDisk disk(base.File("disk"), 512);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount tmpfs here";
    }
    // The trailing slash is needed because the file's path is built as folder plus
    // kHistoryFileName.
    const std::wstring folder = FromUtf8(base.File("disk").string()) + L"/";
    HistoryOptions options;
    options.folder = folder;
    options.writeInterval = kNoTimedWrites;
    // Built directly rather than through MakeKeeper, since its folder is on the small disk, not in
    // a TempDir.
    HistoryKeeper keeper(
        host_, options, OpenHistoryStore, [this] { return now_.load(); },
        [this](const std::wstring& line) {
            std::lock_guard lock(mutex_);
            said_.push_back(ToUtf8(line));
        });
    ASSERT_TRUE(keeper.Start());
    keeper.Take(Counters(10, 0));
    ASSERT_TRUE(keeper.WriteNow());
    // The rest of the disk filled by someone else.
    {
        std::ofstream filler(base.File("disk/filler"), std::ios::binary);
        const std::string block(4096, 'f');
        // Writes blocks until a write fails, which leaves the disk full.
        while (filler.write(block.data(), block.size())) {
        }
    }
    // Many executables, so that the write needs new pages.
    std::uint64_t down = 10;
    std::vector<std::pair<std::wstring, std::int64_t>> sent;
    for (int i = 0; i < 2000; ++i) {
        sent.emplace_back(L"program-with-a-long-name-" + std::to_wstring(i), 1000 + i);
    }
    down += 1000;
    keeper.Take(Counters(down, 0, sent));
    EXPECT_FALSE(keeper.WriteNow());
    // The first small write succeeded; this one, needing room, fails as full.
    EXPECT_EQ(keeper.Status().error.problem, HistoryProblem::kFull);

    std::filesystem::remove(base.File("disk/filler"));
    EXPECT_TRUE(keeper.WriteNow());
    keeper.Stop();
    HistoryOpenResult opened = OpenHistoryStore(folder + kHistoryFileName, HistoryAccess::kRead);
    ASSERT_TRUE(opened.store);
    const test::FixedOffsetZone utc;
    HistoryQuery query(*opened.store, utc);
    FamilyBytes total;
    ASSERT_TRUE(query.Total(Date(2024, 5, 10), Date(2024, 5, 11), total).ok());
    // The bytes held during the failure were not dropped: the file's total down is the full 1010,
    // and all 2000 executables are kept.
    EXPECT_EQ(total.Both().down, down);
    std::vector<ExecutableUsage> executables;
    ASSERT_TRUE(query.Executables(Date(2024, 5, 10), Date(2024, 5, 11), executables).ok());
    EXPECT_EQ(executables.size(), 2000u);
}

}  // namespace
}  // namespace tv
