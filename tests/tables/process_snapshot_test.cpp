// The process name cache: a snapshot on a miss (at most one per call and per
// drain), each cached id checked against its process once per drain, failing
// snapshots.
#include "tables/process_snapshot.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_platform.h"

namespace tv {
namespace {

using test::FakeProcessList;

// Lists what the test says, duplicates included.
class ListedProcesses : public ProcessLister {
  public:
    std::vector<ProcessListEntry> processes;
    int snapshots = 0;
    bool TakeSnapshot(std::vector<ProcessListEntry>& entries) override {
        ++snapshots;
        entries = processes;
        return true;
    }
};

TEST(ProcessSnapshotTest, FirstLookupTakesASnapshotAndTheFirstOfTwoEntriesStays) {
    ListedProcesses lister;
    lister.processes = {{1, L"init", 1}, {42, L"firefox-esr", 7}, {42, L"duplicate", 7}};
    ProcessSnapshot snapshot(&lister);
    snapshot.BeginDrain();
    const ProcessEntry entry = snapshot.GetProcessEntry(42);
    EXPECT_TRUE(entry.bFound);
    EXPECT_EQ(entry.dwPid, 42u);
    EXPECT_EQ(entry.strExeFile, L"firefox-esr");
    EXPECT_EQ(entry.qwStartTime, 7u);
    // The fresh snapshot answers the rest of the drain.
    EXPECT_EQ(snapshot.GetProcessEntry(1).strExeFile, L"init");
    EXPECT_EQ(snapshot.GetProcessEntry(42).strExeFile, L"firefox-esr");
    snapshot.EndDrain();
    EXPECT_EQ(lister.snapshots, 1);
}

// What became of a cached id before the next drain, and what that drain
// answers for it: the process as it is now, never the cache's old name.
TEST(ProcessSnapshotTest, ACachedIdIsAnsweredAsItsProcessIsNow) {
    struct Case {
        const char* what;
        std::function<void(FakeProcessList&)> change;
        bool found;
        const wchar_t* name;
        bool sameStart;
    };
    const Case cases[] = {
        {"still running", [](FakeProcessList&) {}, true, L"bash", true},
        {"started another program", [](FakeProcessList& p) { p.Set(42, L"sender"); }, true,
         L"sender", true},
        {"ended", [](FakeProcessList& p) { p.End(42); }, false, L"", false},
        {"ended, id given to another program",
         [](FakeProcessList& p) {
             p.End(42);
             p.Set(42, L"sshd");
         },
         true, L"sshd", false},
        {"ended, id given to another copy",
         [](FakeProcessList& p) {
             p.End(42);
             p.Set(42, L"bash");
         },
         true, L"bash", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProcessList processes;
        processes.Set(1, L"init");
        processes.Set(42, L"bash");
        ProcessSnapshot snapshot(&processes);
        snapshot.BeginDrain();
        const ProcessEntry before = snapshot.GetProcessEntry(42);
        snapshot.EndDrain();
        ASSERT_EQ(before.strExeFile, L"bash");

        c.change(processes);
        for (int drain = 0; drain < 2; ++drain) {
            snapshot.BeginDrain();
            const ProcessEntry now = snapshot.GetProcessEntry(42);
            snapshot.EndDrain();
            EXPECT_EQ(now.bFound, c.found);
            EXPECT_EQ(now.strExeFile, c.name);
            if (c.found) {
                EXPECT_EQ(now.qwStartTime == before.qwStartTime, c.sameStart);
            }
        }
        // Each drain looked at that one process; only a gone id, a miss once
        // it has left the cache, takes a snapshot again.
        EXPECT_EQ(processes.Snapshots(), c.found ? 1 : 2);
    }
}

TEST(ProcessSnapshotTest, EachIdIsCheckedOncePerDrainAndOncePerCallOutsideOne) {
    FakeProcessList processes;
    processes.Set(100, L"server");
    processes.Set(200, L"curl");
    ProcessSnapshot snapshot(&processes);
    snapshot.BeginDrain();
    snapshot.GetProcessEntry(100);  // the snapshot: no check needed after it
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(snapshot.GetProcessEntry(100).strExeFile, L"server");
        EXPECT_EQ(snapshot.GetProcessEntry(200).strExeFile, L"curl");
    }
    snapshot.EndDrain();
    EXPECT_EQ(processes.Snapshots(), 1);
    EXPECT_EQ(processes.Identifications(), 0);

    snapshot.BeginDrain();
    for (int i = 0; i < 1000; ++i) {
        snapshot.GetProcessEntry(100);
        snapshot.GetProcessEntry(200);
    }
    snapshot.EndDrain();
    EXPECT_EQ(processes.Identifications(), 2);

    snapshot.GetProcessEntry(100);
    snapshot.GetProcessEntry(100);
    EXPECT_EQ(processes.Identifications(), 4);
    EXPECT_EQ(processes.Snapshots(), 1);
}

TEST(ProcessSnapshotTest, UnknownIdTakesOneSnapshotPerCall) {
    FakeProcessList processes;
    processes.Set(1, L"init");
    ProcessSnapshot snapshot(&processes);
    const ProcessEntry entry = snapshot.GetProcessEntry(0);
    EXPECT_FALSE(entry.bFound);
    EXPECT_TRUE(entry.strExeFile.empty());
    EXPECT_EQ(processes.Snapshots(), 1);
    snapshot.GetProcessEntry(0);
    EXPECT_EQ(processes.Snapshots(), 2);
}

TEST(ProcessSnapshotTest, OneSnapshotPerDrain) {
    FakeProcessList processes;
    processes.Set(1, L"init");
    ProcessSnapshot snapshot(&processes);
    snapshot.BeginDrain();
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(snapshot.GetProcessEntry(0).bFound);
    }
    EXPECT_TRUE(snapshot.GetProcessEntry(1).bFound);
    // A process that starts after the drain's snapshot waits for the next drain.
    processes.Set(2, L"late");
    EXPECT_FALSE(snapshot.GetProcessEntry(2).bFound);
    snapshot.EndDrain();
    EXPECT_EQ(processes.Snapshots(), 1);
    EXPECT_FALSE(snapshot.GetProcessEntry(0).bFound);
    EXPECT_EQ(processes.Snapshots(), 2);
    EXPECT_EQ(snapshot.GetProcessEntry(2).strExeFile, L"late");
}

TEST(ProcessSnapshotTest, FailingSnapshotsReportNotFoundAndRetry) {
    FakeProcessList processes;
    processes.Set(5, L"bash");
    processes.fails = true;
    ProcessSnapshot snapshot(&processes);
    EXPECT_FALSE(snapshot.GetProcessEntry(5).bFound);
    EXPECT_FALSE(snapshot.GetProcessEntry(5).bFound);
    EXPECT_EQ(processes.Snapshots(), 2);
    processes.fails = false;
    EXPECT_EQ(snapshot.GetProcessEntry(5).strExeFile, L"bash");

    ProcessSnapshot none(nullptr);
    EXPECT_FALSE(none.GetProcessEntry(5).bFound);
}

}  // namespace
}  // namespace tv
