// The process name cache: refresh on a miss, at most one snapshot per call
// (and per drain), stale answers until a miss, failing snapshots.
#include "tables/process_snapshot.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

class FakeLister : public ProcessLister {
  public:
    std::vector<ProcessListEntry> processes;
    bool fail = false;
    int snapshots = 0;
    bool TakeSnapshot(std::vector<ProcessListEntry>& entries) override {
        ++snapshots;
        entries = processes;
        return !fail;
    }
};

TEST(ProcessSnapshotTest, CachesUntilAMissAndAnswersStaleEntries) {
    FakeLister lister;
    lister.processes = {{1, L"init"}, {42, L"firefox-esr"}, {42, L"duplicate"}};
    ProcessSnapshot snapshot(&lister);

    ProcessEntry entry = snapshot.GetProcessEntry(42);
    EXPECT_TRUE(entry.bFound);
    EXPECT_EQ(entry.dwPid, 42u);
    EXPECT_EQ(entry.strExeFile, L"firefox-esr");  // the first of two entries stays
    EXPECT_EQ(lister.snapshots, 1);

    // 42 ended and its id went to another program: the cache still answers.
    lister.processes = {{1, L"init"}, {42, L"sshd"}, {77, L"new"}};
    EXPECT_EQ(snapshot.GetProcessEntry(42).strExeFile, L"firefox-esr");
    EXPECT_EQ(lister.snapshots, 1);

    // A new process is found at its first lookup, refreshing the whole cache.
    EXPECT_EQ(snapshot.GetProcessEntry(77).strExeFile, L"new");
    EXPECT_EQ(snapshot.GetProcessEntry(42).strExeFile, L"sshd");
    EXPECT_EQ(lister.snapshots, 2);
}

TEST(ProcessSnapshotTest, UnknownIdTakesOneSnapshotPerCall) {
    FakeLister lister;
    lister.processes = {{1, L"init"}};
    ProcessSnapshot snapshot(&lister);
    const ProcessEntry entry = snapshot.GetProcessEntry(0);
    EXPECT_FALSE(entry.bFound);
    EXPECT_TRUE(entry.strExeFile.empty());
    EXPECT_EQ(lister.snapshots, 1);
    snapshot.GetProcessEntry(0);
    EXPECT_EQ(lister.snapshots, 2);
}

TEST(ProcessSnapshotTest, OneSnapshotPerDrain) {
    FakeLister lister;
    lister.processes = {{1, L"init"}};
    ProcessSnapshot snapshot(&lister);
    snapshot.BeginDrain();
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(snapshot.GetProcessEntry(0).bFound);
    }
    EXPECT_TRUE(snapshot.GetProcessEntry(1).bFound);
    snapshot.EndDrain();
    EXPECT_EQ(lister.snapshots, 1);
    EXPECT_FALSE(snapshot.GetProcessEntry(0).bFound);
    EXPECT_EQ(lister.snapshots, 2);
}

TEST(ProcessSnapshotTest, FailingSnapshotsReportNotFoundAndRetry) {
    FakeLister lister;
    lister.processes = {{5, L"bash"}};
    lister.fail = true;
    ProcessSnapshot snapshot(&lister);
    EXPECT_FALSE(snapshot.GetProcessEntry(5).bFound);
    EXPECT_FALSE(snapshot.GetProcessEntry(5).bFound);
    EXPECT_EQ(lister.snapshots, 2);
    lister.fail = false;
    EXPECT_EQ(snapshot.GetProcessEntry(5).strExeFile, L"bash");

    ProcessSnapshot none(nullptr);
    EXPECT_FALSE(none.GetProcessEntry(5).bFound);
}

}  // namespace
}  // namespace tv
