// The diagnostic lines of the accounting, read back from the program's log.
#include <gtest/gtest.h>

#include <cstdlib>

#include "log/log.h"
#include "log/logger.h"
#include "process/process_traffic.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// These socket tables are present but always come back empty with status 0, so no port ever has an
// owner.
class NoUdpOwners : public SocketTableSource {
  public:
    bool FacilityPresent() override { return true; }
    bool HasTcpTable() override { return true; }
    bool HasUdpTable() override { return true; }
    std::int32_t FetchTcpTable(std::vector<TcpTableRow>& rows) override {
        rows.clear();
        return 0;
    }
    std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) override {
        rows.clear();
        return 0;
    }
};

TEST(ProcessTrafficLogTest, UnknownPortAndProtocolLines) {
    // The temporary directory becomes the program's home through TALLYVANE_HOME before StartLogger
    // runs, and log1.txt is read back from there.
    test::TempDir home;
    ::setenv("TALLYVANE_HOME", home.Path().c_str(), 1);
    StartLogger();
    ProcessLogger().SetLogLevel(LOG_LEVEL_DEBUG);

    NoUdpOwners source;
    ConnectionTables tables(&source);
    ProcessSnapshot snapshot(nullptr);
    ProcessTrafficAccounting accounting(tables, snapshot);
    FlowInfo udp;
    // These are two flows the empty tables cannot place: one of protocol 0 on port 5353 and one of
    // protocol -1.
    udp.iProtocolType = 0;
    udp.iDstPort = 5353;
    accounting.AccountFlow(udp);
    FlowInfo other;
    other.iProtocolType = -1;
    accounting.AccountFlow(other);
    accounting.UpdateProcessTraffic();
    StopLogger();  // writes the pending lines and closes the file
    ::unsetenv("TALLYVANE_HOME");

    const std::string bytes = home.ReadFile("log1.txt");
    ASSERT_GT(bytes.size(), 2u);
    // The first two bytes are skipped and the rest is decoded as UTF-16LE.
    const std::wstring text = test::FromUtf16LeBytes(bytes.substr(2));
    EXPECT_NE(text.find(L"获取进程号失败，errorcode  = -1"), std::wstring::npos) << text.size();
    EXPECT_NE(text.find(L"获取进程号失败，errorcode  = 0"), std::wstring::npos);
    // Neither flow adds an executable record.
    EXPECT_TRUE(accounting.Records().empty());
}

}  // namespace
}  // namespace tv
