// The port lookups against tables fed by the test: cache lifetime, tick wrap,
// stale answers, the once-per-drain fetch and failed fetches.
#include "tables/connection_tables.h"

#include <gtest/gtest.h>

#include "base/wide_text.h"
#include "log/log.h"
#include "log/logger.h"
#include "support/fake_host.h"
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
    bool found = false;
    EXPECT_EQ(Tcp(80, found), 11);
    EXPECT_TRUE(found);
    EXPECT_EQ(Tcp(443, found), 22);
    EXPECT_TRUE(found);
    // A TIME-WAIT connection has no owner: pid 0, yet found.
    EXPECT_EQ(Tcp(9000, found), 0);
    EXPECT_TRUE(found);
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

TEST_F(ConnectionTablesTest, HeldTableAnswersWithinItsLifetimeEvenWhenStale) {
    source.tcp = {tv::Tcp(80, 11)};
    bool found = false;
    Tcp(80, found);
    source.tcp = {tv::Tcp(80, 99)};  // the port went to another process
    now += kTableLifetimeMs - 1;
    EXPECT_EQ(Tcp(80, found), 11);
    EXPECT_EQ(source.tcpFetches, 1);
    now += 1;  // exactly the lifetime: too old
    EXPECT_EQ(Tcp(80, found), 99);
    EXPECT_EQ(source.tcpFetches, 2);
}

TEST_F(ConnectionTablesTest, AgeSurvivesTickWrap) {
    now = 0xFFFFFF00u;
    source.tcp = {tv::Tcp(80, 11)};
    bool found = false;
    Tcp(80, found);
    now = 0x100;  // 512 ms later, after the wrap
    source.tcp = {tv::Tcp(80, 99)};
    EXPECT_EQ(Tcp(80, found), 11);
    EXPECT_EQ(source.tcpFetches, 1);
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
    now += kTableLifetimeMs;  // the held table is too old; the refetch fails
    source.failWith = 122;
    EXPECT_EQ(Tcp(80, found), 122);
    EXPECT_FALSE(found);
    // No stale table is scanned after the failure, even within the new lifetime.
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

TEST_F(ConnectionTablesTest, RowFetchReplacesTableWithoutRefreshingItsAge) {
    source.tcp = {tv::Tcp(80, 11)};
    bool found = false;
    Tcp(80, found);
    // The socket list fetches a newer table later on.
    now += kTableLifetimeMs - 10;
    source.tcp = {tv::Tcp(80, 55)};
    std::size_t seen = 0;
    ASSERT_TRUE(tables.VisitFreshTcpTable([&](const auto& rows) { seen = rows.size(); }));
    EXPECT_EQ(seen, 1u);
    // Within the lookup's lifetime the newer table is scanned ...
    EXPECT_EQ(Tcp(80, found), 55);
    EXPECT_EQ(source.tcpFetches, 2);
    // ... but its age still counts from the lookup's own fetch.
    now += 10;
    Tcp(80, found);
    EXPECT_EQ(source.tcpFetches, 3);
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

}  // namespace
}  // namespace tv
