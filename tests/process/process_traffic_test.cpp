// Per-executable accounting over tables and a process list fed by the test.
#include "process/process_traffic.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_platform.h"

namespace tv {
namespace {

class Tables : public SocketTableSource {
  public:
    std::vector<TcpTableRow> tcp;
    std::vector<UdpTableRow> udp;
    int fetches = 0;
    bool FacilityPresent() override { return true; }
    bool HasTcpTable() override { return true; }
    bool HasUdpTable() override { return true; }
    std::int32_t FetchTcpTable(std::vector<TcpTableRow>& rows) override {
        ++fetches;
        rows = tcp;
        return 0;
    }
    std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) override {
        ++fetches;
        rows = udp;
        return 0;
    }
};

class Processes : public ProcessLister {
  public:
    std::vector<ProcessListEntry> list;
    bool TakeSnapshot(std::vector<ProcessListEntry>& entries) override {
        entries = list;
        return true;
    }
};

FlowInfo Flow(int protocol, bool upload, std::uint16_t localPort, std::int64_t length) {
    FlowInfo f;
    f.cProtocolType = static_cast<std::int8_t>(protocol);
    f.bUpload = upload;
    f.wSrcPort = upload ? localPort : 443;
    f.wDstPort = upload ? 443 : localPort;
    f.llLength = length;
    return f;
}

class ProcessTrafficTest : public ::testing::Test {
  protected:
    ProcessTrafficTest() {
        source.tcp = {Row(8080, 100), Row(8080, 300), Row(40000, 200), Row(40001, 201)};
        source.udp = {UdpTableRow{0, PortToTableField(53), 100},
                      UdpTableRow{0, PortToTableField(5353), 999}};
        processes.list = {{100, L"server"}, {200, L"curl"}, {201, L"curl"}, {300, L"other"}};
    }
    static TcpTableRow Row(std::uint16_t port, std::uint32_t pid) {
        TcpTableRow r;
        r.dwLocalPort = PortToTableField(port);
        r.dwOwningPid = pid;
        return r;
    }
    const ProcessInfo& Record(const std::wstring& name) { return accounting.Records().at(name); }

    Tables source;
    Processes processes;
    std::uint32_t now = 10000;
    ConnectionTables tables{&source, [this] { return now; }};
    ProcessSnapshot snapshot{&processes};
    ProcessTrafficAccounting accounting{tables, snapshot};
};

TEST_F(ProcessTrafficTest, AttributesByLocalPortAndDirection) {
    accounting.AccountFlow(Flow(1, false, 8080, 1500));  // received by the listener
    accounting.AccountFlow(Flow(1, true, 8080, 60));
    accounting.AccountFlow(Flow(0, true, 53, 80));
    accounting.UpdateProcessTraffic(now);
    ASSERT_EQ(accounting.Records().size(), 1u);  // the first row of 8080 owns it
    EXPECT_EQ(Record(L"server").llRecvBytes, 1500);
    EXPECT_EQ(Record(L"server").llSendBytes, 140);
    EXPECT_EQ(Record(L"server").strName, L"server");
}

TEST_F(ProcessTrafficTest, InstancesOfOneExecutableShareARecord) {
    accounting.AccountFlow(Flow(1, true, 40000, 1000));
    accounting.AccountFlow(Flow(1, true, 40001, 500));
    accounting.UpdateProcessTraffic(now);
    ASSERT_EQ(accounting.Records().size(), 1u);
    EXPECT_EQ(Record(L"curl").llSendBytes, 1500);
}

TEST_F(ProcessTrafficTest, OwnerlessTrafficIsCountedApartFromTheExecutables) {
    accounting.AccountFlow(Flow(0, true, 9999, 100));   // no UDP socket on the port
    accounting.AccountFlow(Flow(-1, false, 8080, 30));  // neither TCP nor UDP
    accounting.AccountFlow(Flow(0, true, 5353, 7));     // owner not in the process list
    accounting.AccountFlow(Flow(1, true, 40000, 1000));
    accounting.UpdateProcessTraffic(now);
    ASSERT_EQ(accounting.Records().size(), 1u);
    EXPECT_EQ(accounting.Unattributed().llSendBytes, 107);
    EXPECT_EQ(accounting.Unattributed().llRecvBytes, 30);
    EXPECT_EQ(Record(L"curl").llSendBytes, 1000);
}

TEST_F(ProcessTrafficTest, SpeedsFromTheSecondTickOn) {
    accounting.AccountFlow(Flow(1, true, 40000, 700));
    accounting.UpdateProcessTraffic(now);
    // The record's first update only takes the starting point.
    EXPECT_EQ(Record(L"curl").llSendBytes, 700);
    EXPECT_EQ(Record(L"curl").llSendSpeed, 0);

    struct Case {
        std::uint32_t elapsedMs;
        std::int32_t sent;
        std::int64_t speed;
    };
    for (const Case c : {Case{1500, 3000, 2000}, Case{3000, 1000, 333}, Case{1000, 0, 0}}) {
        if (c.sent > 0) {
            accounting.AccountFlow(Flow(1, true, 40000, c.sent));
        }
        now += c.elapsedMs;
        accounting.UpdateProcessTraffic(now);
        EXPECT_EQ(Record(L"curl").llSendSpeed, c.speed) << c.elapsedMs << " ms";
        EXPECT_EQ(Record(L"curl").llRecvSpeed, 0);
    }
    EXPECT_EQ(Record(L"curl").llSendBytes, 4700);
}

TEST_F(ProcessTrafficTest, ZeroElapsedKeepsSpeedsAndCountsTheBytesLater) {
    ProcessInfo info;
    info.UpdateSpeed(1000);
    info.llRecvBytes = 2000;
    info.UpdateSpeed(2000);
    EXPECT_EQ(info.llRecvSpeed, 2000);
    info.llRecvBytes = 3000;
    info.UpdateSpeed(2000);  // same tick: no division by zero, speeds stay
    EXPECT_EQ(info.llRecvSpeed, 2000);
    info.UpdateSpeed(3000);
    EXPECT_EQ(info.llRecvSpeed, 1000);
    // The tick wraps between updates.
    info.dwLastTick = 0xFFFFFE0Cu;  // 500 ms before the wrap
    info.llRecvBytes += 1000;
    info.UpdateSpeed(500);
    EXPECT_EQ(info.llRecvSpeed, 1000);
}

TEST_F(ProcessTrafficTest, OneTableFetchPerTickForUnknownPorts) {
    for (int i = 0; i < 500; ++i) {
        accounting.AccountFlow(Flow(1, false, 50000, 40));  // a closed connection
    }
    accounting.UpdateProcessTraffic(now);
    EXPECT_EQ(source.fetches, 1);
    accounting.AccountFlow(Flow(1, false, 50000, 40));
    accounting.UpdateProcessTraffic(now);
    EXPECT_EQ(source.fetches, 2);
}

// IPv6 sockets own their ports as IPv4 ones do: flow records carry no family,
// only the local port and the protocol.
TEST(ProcessTrafficIpv6Test, Ipv6AndDualStackSocketsOwnTheirPorts) {
    test::FakePlatform platform;
    test::FakeSocketTables& source = platform.tables;
    // A dual-stack listener and the IPv4 client it accepted (Linux lists
    // both only as IPv6 sockets).
    source.AddTcp6(8443, 400, kTcpListen, L"::");
    source.AddTcp6(8443, 400, kTcpEstablished, L"::ffff:198.51.100.2");
    source.AddUdp6(5353, 401);
    // An IPv6-only socket and an IPv4 one of other processes on one port: the
    // IPv4 row comes first in the table, and the first row of a port answers.
    source.AddTcp6(8080, 300, kTcpListen);
    source.AddTcp(8080, 100, kTcpListen);
    platform.processes.Set(100, L"server4");
    platform.processes.Set(300, L"server6");
    platform.processes.Set(400, L"dualstack");
    platform.processes.Set(401, L"mdns6");
    std::uint32_t now = 10000;
    ConnectionTables tables(&source, [&now] { return now; });
    ProcessSnapshot snapshot(&platform.processes);
    ProcessTrafficAccounting accounting(tables, snapshot);

    accounting.AccountFlow(Flow(1, false, 8443, 1500));
    accounting.AccountFlow(Flow(1, true, 8443, 60));
    accounting.AccountFlow(Flow(0, false, 5353, 90));
    accounting.AccountFlow(Flow(1, false, 8080, 7));
    accounting.AccountFlow(Flow(0, false, 8443, 5));  // no UDP socket there
    accounting.UpdateProcessTraffic(now);
    const ProcessInfoMap& records = accounting.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.at(L"dualstack").llRecvBytes, 1500);
    EXPECT_EQ(records.at(L"dualstack").llSendBytes, 60);
    EXPECT_EQ(records.at(L"mdns6").llRecvBytes, 90);
    EXPECT_EQ(records.at(L"server4").llRecvBytes, 7);
    EXPECT_EQ(accounting.Unattributed().llRecvBytes, 5);
}

// Between two ticks the owner of a port, or the process behind an owner's id,
// changes; the second tick's bytes go to whoever holds the port now, under
// the name its process has now, and to nobody when nobody holds it.
TEST(ProcessTrafficOwnersTest, BytesGoToTheProcessThatHoldsThePortNow) {
    using test::FakePlatform;
    struct Case {
        const char* what;
        std::function<void(FakePlatform&)> change;
        const wchar_t* owner;  // the name the second tick's bytes go to; null: nobody
    };
    const Case cases[] = {
        {"nothing changed", [](FakePlatform&) {}, L"resolver"},
        // The desktop's case: a process that only opened the port ended, and
        // another one's request went out from the same port.
        {"the owner ended and another process took the port",
         [](FakePlatform& p) {
             p.tables.Remove(40000);
             p.processes.End(100);
             p.processes.Set(200, L"firefox-esr");
             p.tables.AddUdp(40000, 200);
         },
         L"firefox-esr"},
        {"the owner closed the socket", [](FakePlatform& p) { p.tables.Remove(40000); }, nullptr},
        {"the owner ended, its child kept the socket",
         [](FakePlatform& p) {
             p.processes.Set(300, L"resolver-child");
             p.tables.HandOver(40000, 300);
             p.processes.End(100);
         },
         L"resolver-child"},
        {"the owner started another program",
         [](FakePlatform& p) { p.processes.Set(100, L"sender"); }, L"sender"},
        {"the owner ended and its id went to a new process on the same port",
         [](FakePlatform& p) {
             p.tables.Remove(40000);
             p.processes.End(100);
             p.processes.Set(100, L"sshd");
             p.tables.AddUdp(40000, 100);
         },
         L"sshd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform platform;
        platform.tables.AddUdp(40000, 100);
        platform.processes.Set(100, L"resolver");
        platform.processes.Set(1, L"init");
        std::uint32_t now = 10000;
        ConnectionTables tables(&platform.tables, [&now] { return now; });
        ProcessSnapshot snapshot(&platform.processes);
        ProcessTrafficAccounting accounting(tables, snapshot);

        accounting.AccountFlow(Flow(0, true, 40000, 60));
        accounting.UpdateProcessTraffic(now);
        ASSERT_EQ(accounting.Records().at(L"resolver").llSendBytes, 60);

        c.change(platform);
        accounting.AccountFlow(Flow(0, true, 40000, 128));
        accounting.AccountFlow(Flow(0, false, 40000, 540));
        accounting.UpdateProcessTraffic(now += 1000);
        const ProcessInfoMap& records = accounting.Records();
        const bool sameOwner = c.owner != nullptr && std::wstring(c.owner) == L"resolver";
        EXPECT_EQ(records.at(L"resolver").llSendBytes, sameOwner ? 188 : 60);
        EXPECT_EQ(records.at(L"resolver").llRecvBytes, sameOwner ? 540 : 0);
        if (c.owner == nullptr) {
            EXPECT_EQ(records.size(), 1u);
            EXPECT_EQ(accounting.Unattributed().llSendBytes, 128);
            EXPECT_EQ(accounting.Unattributed().llRecvBytes, 540);
        } else if (!sameOwner) {
            const auto it = records.find(c.owner);
            EXPECT_NE(it, records.end()) << "no bytes for the new owner";
            if (it != records.end()) {
                EXPECT_EQ(it->second.llSendBytes, 128);
                EXPECT_EQ(it->second.llRecvBytes, 540);
            }
            EXPECT_EQ(accounting.Unattributed().llSendBytes, 0);
        }
    }
}

TEST(ProcessInfoOrderTest, NamesSortByUtf16CodeUnits) {
    ProcessInfoMap map;
    for (const wchar_t* name : {L"b", L"B", L"\U0001F600x", L"\uFF21", L"a"}) {
        map[name].strName = name;
    }
    std::vector<std::wstring> order;
    for (const auto& [name, info] : map) {
        order.push_back(name);
    }
    // Case-sensitive, and a character beyond U+FFFF (a surrogate pair in
    // UTF-16) before U+FF21.
    const std::vector<std::wstring> expected = {L"B", L"a", L"b", L"\U0001F600x", L"\uFF21"};
    EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace tv
