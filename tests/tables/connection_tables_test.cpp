// The port lookups against tables fed by the test: a listing per drain, the
// holders of sockets kept from drain to drain and checked, one search for
// holders per drain at most, and failed fetches.
#include "tables/connection_tables.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/wide_text.h"
#include "log/log.h"
#include "log/logger.h"
#include "support/fake_host.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

TcpTableRow Tcp(std::uint16_t port, std::uint32_t pid, std::uint32_t state = kTcpListen) {
    TcpTableRow row;
    row.dwState = state;
    row.dwLocalPort = PortToTableField(port);
    row.dwOwningPid = pid;
    return row;
}

UdpTableRow Udp(std::uint16_t port, std::uint32_t pid) {
    return UdpTableRow{0, PortToTableField(port), pid};
}

// Tables whose rows come with their owners and without socket ids.
class FakeTables : public SocketTableSource {
  public:
    bool present = true;
    bool hasTcp = true;
    bool hasUdp = true;
    std::int32_t failWith = 0;  // nonzero: every fetch fails with it
    std::vector<TcpTableRow> tcp;
    std::vector<UdpTableRow> udp;
    int tcpFetches = 0;
    int udpFetches = 0;
    int facilityChecks = 0;

    bool FacilityPresent() override {
        ++facilityChecks;
        return present;
    }
    bool HasTcpTable() override { return hasTcp; }
    bool HasUdpTable() override { return hasUdp; }
    std::int32_t FetchTcpTable(std::vector<TcpTableRow>& rows) override {
        ++tcpFetches;
        rows = tcp;
        return failWith;
    }
    std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) override {
        ++udpFetches;
        rows = udp;
        return failWith;
    }
};

class ConnectionTablesTest : public ::testing::Test {
  protected:
    FakeTables source;
    std::uint32_t now = 5000;
    ConnectionTables tables{&source, [this] { return now; }};

    std::int32_t Tcp(std::uint16_t port, bool& found) {
        return tables.GetTcpPidByPort(port, found);
    }
};

TEST_F(ConnectionTablesTest, PortFieldsHoldNetworkOrder) {
    // 0x1F90 is 8080; the field keeps the bytes in network order.
    const std::uint32_t field = PortToTableField(8080);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&field);
    EXPECT_EQ(bytes[0], 0x1F);
    EXPECT_EQ(bytes[1], 0x90);
    EXPECT_EQ(PortFromTableField(field | 0xABCD0000u), 8080);
}

TEST_F(ConnectionTablesTest, FirstRowWithThePortWins) {
    source.tcp = {tv::Tcp(80, 11), tv::Tcp(443, 22), tv::Tcp(80, 33, kTcpEstablished),
                  tv::Tcp(9000, 0, kTcpTimeWait)};
    tables.BeginDrain();
    bool found = false;
    EXPECT_EQ(Tcp(80, found), 11);
    EXPECT_TRUE(found);
    EXPECT_EQ(Tcp(443, found), 22);
    EXPECT_TRUE(found);
    // A TIME-WAIT connection has no owner: pid 0, yet found.
    EXPECT_EQ(Tcp(9000, found), 0);
    EXPECT_TRUE(found);
    tables.EndDrain();
    EXPECT_EQ(source.tcpFetches, 1);
}

TEST_F(ConnectionTablesTest, MissFetchesAgainOutsideADrain) {
    source.tcp = {tv::Tcp(80, 11)};
    bool found = true;
    EXPECT_EQ(Tcp(81, found), -1);
    EXPECT_FALSE(found);
    EXPECT_EQ(Tcp(81, found), -1);
    EXPECT_EQ(source.tcpFetches, 2);
}

// A table read in an earlier drain never answers: the port may have gone to
// another process since.
TEST_F(ConnectionTablesTest, EachDrainListsTheSocketsAfresh) {
    source.tcp = {tv::Tcp(80, 11)};
    bool found = false;
    tables.BeginDrain();
    EXPECT_EQ(Tcp(80, found), 11);
    source.tcp = {tv::Tcp(80, 99)};  // the port went to another process
    EXPECT_EQ(Tcp(80, found), 11);   // within the drain, its one listing
    tables.EndDrain();
    tables.BeginDrain();
    EXPECT_EQ(Tcp(80, found), 99);
    tables.EndDrain();
    EXPECT_EQ(source.tcpFetches, 2);
}

TEST_F(ConnectionTablesTest, OneFetchPerDrain) {
    source.tcp = {tv::Tcp(80, 11)};
    tables.BeginDrain();
    bool found = true;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(Tcp(81, found), -1);  // a closed connection's burst
        EXPECT_FALSE(found);
    }
    EXPECT_EQ(Tcp(80, found), 11);
    EXPECT_EQ(source.tcpFetches, 1);
    tables.EndDrain();
    // The next drain may fetch once more.
    source.tcp = {tv::Tcp(80, 11), tv::Tcp(81, 12)};
    tables.BeginDrain();
    EXPECT_EQ(Tcp(81, found), 12);
    EXPECT_EQ(Tcp(82, found), -1);
    tables.EndDrain();
    EXPECT_EQ(source.tcpFetches, 2);
}

TEST_F(ConnectionTablesTest, FailedFetchLeavesNoTable) {
    source.tcp = {tv::Tcp(80, 11)};
    bool found = false;
    Tcp(80, found);
    source.failWith = 122;
    EXPECT_EQ(Tcp(80, found), 122);
    EXPECT_FALSE(found);
    // No table is scanned after the failure; the next lookup fetches again.
    source.failWith = 0;
    source.tcp = {tv::Tcp(80, 44)};
    EXPECT_EQ(Tcp(80, found), 44);
    EXPECT_EQ(source.tcpFetches, 3);
}

TEST_F(ConnectionTablesTest, FailedFetchInADrainIsNotRepeated) {
    source.failWith = 5;
    tables.BeginDrain();
    bool found = true;
    EXPECT_EQ(Tcp(80, found), 5);
    EXPECT_EQ(Tcp(81, found), 5);
    EXPECT_FALSE(found);
    tables.EndDrain();
    EXPECT_EQ(source.tcpFetches, 1);
}

TEST_F(ConnectionTablesTest, MissingFacilityAnswersMinusOneAndRetries) {
    source.present = false;
    bool found = true;
    EXPECT_EQ(Tcp(80, found), -1);
    EXPECT_FALSE(found);
    source.present = true;
    source.hasUdp = false;
    EXPECT_EQ(tables.GetUdpPidByPort(53, found), -1);
    EXPECT_EQ(source.udpFetches, 0);
    // Once the facility is there the next lookup uses it.
    source.hasUdp = true;
    source.udp = {Udp(53, 7)};
    EXPECT_EQ(tables.GetUdpPidByPort(53, found), 7);
    EXPECT_TRUE(found);
}

TEST_F(ConnectionTablesTest, AMissingFacilityIsAskedForOncePerDrainAndLoggedOnce) {
    test::TempDir home;
    test::FakeHost host;
    host.homeDir = home.WideDir();
    LoggerOptions options;
    options.sharedMemoryName = L"tvtest_tables_" + FromUtf8(test::UniqueSuffix());
    Logger logger(host, options);
    logger.Start();
    InstallLogger(&logger);
    source.present = false;
    bool found = true;
    for (int drain = 0; drain < 3; ++drain) {
        tables.BeginDrain();
        for (std::uint16_t port = 1; port <= 1000; ++port) {
            EXPECT_EQ(Tcp(port, found), -1);
            EXPECT_EQ(tables.GetUdpPidByPort(port, found), -1);
        }
        tables.EndDrain();
    }
    EXPECT_EQ(source.facilityChecks, 6);  // once per table per drain
    // Outside a drain each lookup asks again, still without a line of its own.
    EXPECT_EQ(Tcp(80, found), -1);
    EXPECT_EQ(source.facilityChecks, 7);
    InstallLogger(nullptr);
    logger.Stop();
    const std::wstring text = test::FromUtf16LeBytes(home.ReadFile("log1.txt").substr(2));
    std::size_t lines = 0;
    for (std::size_t at = text.find(L"Load iphlpapi.dll failed."); at != std::wstring::npos;
         at = text.find(L"Load iphlpapi.dll failed.", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u);  // the TCP and the UDP table, when each first failed
}

TEST_F(ConnectionTablesTest, ASocketListFetchedInADrainAnswersItsLookups) {
    source.tcp = {tv::Tcp(80, 11)};
    bool found = false;
    tables.BeginDrain();
    EXPECT_EQ(Tcp(80, found), 11);
    // The socket list fetches a newer table in the middle of the drain.
    source.tcp = {tv::Tcp(80, 55)};
    std::size_t seen = 0;
    ASSERT_TRUE(tables.VisitFreshTcpTable([&](const auto& rows) { seen = rows.size(); }));
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(Tcp(80, found), 55);
    EXPECT_EQ(source.tcpFetches, 2);
    tables.EndDrain();
}

TEST_F(ConnectionTablesTest, FailedRowFetchLeavesNoTable) {
    source.tcp = {tv::Tcp(80, 11)};
    bool found = false;
    Tcp(80, found);
    source.failWith = 3;
    EXPECT_FALSE(tables.VisitFreshTcpTable([](const auto&) { FAIL(); }));
    source.failWith = 0;
    source.tcp = {tv::Tcp(80, 66)};
    EXPECT_EQ(Tcp(80, found), 66);  // fetched again, not the old table
}

TEST_F(ConnectionTablesTest, ReleasedTablesAreFetchedAgain) {
    source.udp = {Udp(53, 7)};
    bool found = false;
    EXPECT_EQ(tables.GetUdpPidByPort(53, found), 7);
    tables.ReleaseTables();
    EXPECT_EQ(tables.GetUdpPidByPort(53, found), 7);
    EXPECT_EQ(source.udpFetches, 2);
}

// Sockets with ids, held by processes; the holders are kept from drain to
// drain and checked, not searched for again.
class SocketHoldersTest : public ::testing::Test {
  protected:
    std::int32_t InADrain(std::uint16_t port, bool& found) {
        tables.BeginDrain();
        const std::int32_t pid = tables.GetTcpPidByPort(port, found);
        tables.EndDrain();
        return pid;
    }

    test::FakeSocketTables source;
    ConnectionTables tables{&source, [] { return 5000u; }};
};

// What became of the socket that owned a port in one drain, and who the next
// drain gives that port to: only a process whose socket holds the port now.
TEST_F(SocketHoldersTest, APortIsOwnedOnlyThroughASocketThatHoldsItNow) {
    struct Case {
        const char* what;
        std::function<void(test::FakeSocketTables&)> change;
        bool found;
        std::int32_t pid;
    };
    const Case cases[] = {
        {"still open", [](test::FakeSocketTables&) {}, true, 100},
        {"closed", [](test::FakeSocketTables& t) { t.Remove(40000); }, false, -1},
        {"closed, the port reused by another process",
         [](test::FakeSocketTables& t) {
             t.Remove(40000);
             t.AddTcp(40000, 200);
         },
         true, 200},
        {"handed over to another process",
         [](test::FakeSocketTables& t) { t.HandOver(40000, 300); }, true, 300},
        {"closed, the port left in TIME-WAIT",
         [](test::FakeSocketTables& t) {
             t.Remove(40000);
             t.AddTcp(40000, 0, kTcpTimeWait);
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeSocketTables source;
        ConnectionTables tables(&source, [] { return 5000u; });
        source.AddTcp(40000, 100);
        source.AddTcp(443, 7, kTcpListen);
        bool found = false;
        tables.BeginDrain();
        ASSERT_EQ(tables.GetTcpPidByPort(40000, found), 100);
        tables.EndDrain();
        c.change(source);
        tables.BeginDrain();
        EXPECT_EQ(tables.GetTcpPidByPort(40000, found), c.pid);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(tables.GetTcpPidByPort(443, found), 7);
        tables.EndDrain();
    }
}

TEST_F(SocketHoldersTest, HoldersAreSearchedForOnlyForSocketsNotSeenBeforeOncePerDrain) {
    source.AddTcp(80, 100, kTcpListen);
    source.AddTcp(81, 101);
    bool found = false;
    tables.BeginDrain();
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(tables.GetTcpPidByPort(80, found), 100);
        EXPECT_EQ(tables.GetTcpPidByPort(81, found), 101);
    }
    tables.EndDrain();
    EXPECT_EQ(source.HolderSearches(), 1);

    // Known holders are checked, not searched for.
    EXPECT_EQ(InADrain(80, found), 100);
    EXPECT_EQ(InADrain(81, found), 101);
    EXPECT_EQ(source.HolderSearches(), 1);

    // New sockets and one whose holder let it go: one search answers them all.
    source.AddTcp(82, 102);
    source.AddTcp(83, 103);
    source.HandOver(81, 104);
    tables.BeginDrain();
    EXPECT_EQ(tables.GetTcpPidByPort(80, found), 100);
    EXPECT_EQ(tables.GetTcpPidByPort(82, found), 102);
    EXPECT_EQ(tables.GetTcpPidByPort(81, found), 104);
    EXPECT_EQ(tables.GetTcpPidByPort(83, found), 103);
    tables.EndDrain();
    EXPECT_EQ(source.HolderSearches(), 2);

    // A socket no process we can see holds is searched for once, then
    // answered with pid 0 without another search.
    source.AddTcp(90, 0);
    EXPECT_EQ(InADrain(90, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(InADrain(90, found), 0);
    EXPECT_EQ(source.HolderSearches(), 3);
    // One listing per drain, whatever else happened.
    EXPECT_EQ(source.Fetches(), 6);
}

}  // namespace
}  // namespace tv
