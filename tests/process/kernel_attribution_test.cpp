// Per-executable traffic from per-owner counts (scripted as the kernel keeps
// them) and a process list fed by the test.
#include "process/kernel_attribution.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_kernel_owners.h"
#include "support/fake_platform.h"

namespace tv {
namespace {

// Received and sent bytes of a row (-1, -1: no such row).
using Bytes = std::pair<std::int64_t, std::int64_t>;

class KernelAttributionTest : public ::testing::Test {
  protected:
    // The start time the process list gives pid.
    std::uint64_t StartOf(std::uint32_t pid) {
        ProcessListEntry entry;
        EXPECT_TRUE(processes.Identify(pid, entry));
        return entry.qwStartTime;
    }
    // One tick with the meter's totals now.
    void Tick(std::uint64_t down, std::uint64_t up) { attribution.Update(down, up); }
    Bytes Row(const std::wstring& name) {
        const auto it = accounting.Records().find(name);
        return it == accounting.Records().end()
                   ? Bytes{-1, -1}
                   : std::pair{it->second.llRecvBytes, it->second.llSendBytes};
    }
    Bytes Unattributed() {
        return {accounting.Unattributed().llRecvBytes, accounting.Unattributed().llSendBytes};
    }

    test::FakeKernelOwners kernel;
    test::FakeProcessList processes;
    test::FakeSocketTables tables;
    ConnectionTables connectionTables{&tables};
    ProcessSnapshot snapshot{&processes};
    ProcessTrafficAccounting accounting{connectionTables, snapshot};
    KernelAttribution attribution{kernel, snapshot, accounting};
};

TEST_F(KernelAttributionTest, EachOwnersGrowthSinceTheStartGoesToItsExecutable) {
    processes.Set(100, L"firefox-esr");
    processes.Set(200, L"curl");
    // Counted before the start: not shown.
    kernel.Count(100, L"Socket Thread", StartOf(100), 5000, 700);
    attribution.Start(9000, 1000);

    kernel.Count(100, L"Socket Thread", StartOf(100), 8000, 900);
    kernel.Count(100, L"firefox-esr", StartOf(100), 100, 50);  // another thread's name
    kernel.Count(200, L"curl", StartOf(200) + 3, 20000, 300);
    Tick(9000 + 3100 + 20000, 1000 + 250 + 300);
    EXPECT_EQ(Row(L"firefox-esr"), Bytes(3100, 250));
    EXPECT_EQ(Row(L"curl"), Bytes(20000, 300));
    EXPECT_EQ(Row(L"Socket Thread"), Bytes(-1, -1));
    EXPECT_EQ(Unattributed(), Bytes(0, 0));
}

TEST_F(KernelAttributionTest, AnOwnerIsNamedByItsProcessOrByItsCommandNameOnceGone) {
    processes.Set(300, L"long-executable-name");
    processes.Set(301, L"seen");
    processes.Set(302, L"old");
    attribution.Start(0, 0);

    // Alive: the executable's name. Seen alive, then gone: the name it had.
    kernel.Count(300, L"long-executab", StartOf(300), 10, 0);
    kernel.Count(301, L"seen", StartOf(301), 10, 0);
    Tick(20, 0);
    processes.End(301);
    kernel.Count(301, L"seen", 0, 25, 0);  // (only the count changes)
    // Never seen alive: its command name. An id that a later process has
    // now: its own command name, not the later program's.
    kernel.Count(400, L"short-lived", 5, 7, 0);
    const std::uint64_t oldFirst = StartOf(302);
    processes.End(302);
    processes.Set(302, L"newcomer");
    kernel.Count(302, L"old-comm", oldFirst, 9, 0);
    Tick(20 + 15 + 7 + 9, 0);

    EXPECT_EQ(Row(L"long-executable-name").first, 10);
    EXPECT_EQ(Row(L"seen").first, 25);
    EXPECT_EQ(Row(L"short-lived").first, 7);
    EXPECT_EQ(Row(L"old-comm").first, 9);
    EXPECT_EQ(Row(L"newcomer").first, -1);
}

TEST_F(KernelAttributionTest, TheRestOfTheTotalsGoesToTheUnattributedRowWhichNeverShrinks) {
    processes.Set(100, L"app");
    attribution.Start(1000, 1000);
    // Packets of nobody: the totals grew more than the owners' counts.
    kernel.Count(100, L"app", StartOf(100), 400, 100);
    Tick(1000 + 400 + 60, 1000 + 100 + 40);
    EXPECT_EQ(Unattributed(), Bytes(60, 40));

    // Sent packets the owner counted before the capture took them: the row
    // stays; the next tick, with the capture caught up, adds up again.
    kernel.Count(100, L"app", StartOf(100), 400, 900);
    Tick(1460, 1000 + 140 + 500);
    EXPECT_EQ(Unattributed(), Bytes(60, 40));
    Tick(1460, 1000 + 940 + 5);
    EXPECT_EQ(Unattributed(), Bytes(60, 45));
    EXPECT_EQ(Row(L"app").second + Unattributed().second, 945);
}

TEST_F(KernelAttributionTest, AnEntryTheKernelMadeAfreshCountsWhole) {
    processes.Set(100, L"app");
    attribution.Start(0, 0);
    kernel.Count(100, L"app", StartOf(100), 500, 0);
    Tick(500, 0);
    // Let go of and made again by a later packet: its count starts over.
    kernel.ForgetOwner(100, L"app");
    Tick(500, 0);
    kernel.Count(100, L"app", StartOf(100), 30, 0);
    Tick(530, 0);
    EXPECT_EQ(Row(L"app").first, 530);
    EXPECT_EQ(Unattributed().first, 0);
}

TEST_F(KernelAttributionTest, SocketsWithoutAnOwnerAreLookedUpOnceAndTheirBytesFollow) {
    processes.Set(700, L"sshd");
    attribution.Start(0, 0);
    kernel.Hold(11, SocketOwner{700, L"sshd", StartOf(700)});
    kernel.CountSocket(11, 300, 100);  // a socket made before the counting
    kernel.CountSocket(12, 50, 0);     // one whose holder is nowhere to be seen
    Tick(350, 100);
    EXPECT_EQ(Row(L"sshd"), Bytes(300, 100));
    EXPECT_EQ(Unattributed().first, 50);
    ASSERT_EQ(kernel.resolved.size(), 1u);

    kernel.CountSocket(11, 400, 100);
    kernel.CountSocket(12, 60, 0);
    Tick(470, 100);
    EXPECT_EQ(Row(L"sshd").first, 400);
    EXPECT_EQ(Unattributed().first, 70);
    // The holder of 12 was asked for at most twice; 11 once.
    std::size_t asked11 = 0, asked12 = 0;
    for (int i = 0; i < 5; ++i) {
        Tick(470, 100);
    }
    for (const auto& call : kernel.resolved) {
        asked11 += static_cast<std::size_t>(std::count(call.begin(), call.end(), 11u));
        asked12 += static_cast<std::size_t>(std::count(call.begin(), call.end(), 12u));
    }
    EXPECT_EQ(asked11, 1u);
    EXPECT_EQ(asked12, static_cast<std::size_t>(KernelAttribution::kResolveAttempts));
    // Idle since, both are let go of.
    EXPECT_EQ(kernel.forgottenSockets.size(), 2u);
}

TEST_F(KernelAttributionTest, OwnersWhoseProcessEndedAreLetGoOfOnceIdleOthersAreKept) {
    processes.Set(100, L"daemon");
    processes.Set(101, L"oneshot");
    attribution.Start(0, 0);
    kernel.Count(100, L"daemon", StartOf(100), 10, 0);
    kernel.Count(101, L"oneshot", StartOf(101), 20, 0);
    Tick(30, 0);
    processes.End(101);
    for (int i = 0; i < KernelAttribution::kForgetAfterTicks + 1; ++i) {
        Tick(30, 0);
    }
    ASSERT_EQ(kernel.forgottenOwners.size(), 1u);
    EXPECT_EQ(kernel.forgottenOwners[0].first, 101u);
    EXPECT_EQ(Row(L"oneshot").first, 20);  // its row stays
}

TEST_F(KernelAttributionTest, CountsThatCannotBeReadLeaveTheRestToTheUnattributedRow) {
    attribution.Start(0, 0);
    kernel.failsToRead = true;
    Tick(100, 10);
    EXPECT_TRUE(accounting.Records().empty());
    EXPECT_EQ(Unattributed(), Bytes(100, 10));
}

}  // namespace
}  // namespace tv
