#include "base/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

#include "base/ini_file.h"

#include "support/temp_dir.h"

namespace tv {
namespace {

class ConfigTest : public ::testing::Test {
  protected:
    TallyvaneConfig Load(const std::string& ini) {
        dir_.WriteFile("config.ini", ini);
        return GetConfig(dir_.WideDir(), L"/opt/tallyvane/bin/tallyvane");
    }

    test::TempDir dir_;
};

TEST_F(ConfigTest, WithoutAFileEveryKeyHasItsDefault) {
    const TallyvaneConfig config = GetConfig(dir_.WideDir(), L"/opt/tallyvane/bin/tallyvane");
    EXPECT_EQ(config.m_strModuleDir, L"/opt/tallyvane/bin/");
    EXPECT_EQ(config.m_strIniPath, dir_.WideDir() + L"config.ini");
    EXPECT_EQ(config.m_strLanguage, L"auto");
    EXPECT_EQ(config.m_iTranslucency, 200);
    EXPECT_TRUE(config.m_bAlwaysOnTop);
    EXPECT_EQ(config.m_iInterval, 1000);
    EXPECT_TRUE(config.m_bCountIpv6);
}

TEST_F(ConfigTest, ConversionsAndLimits) {
    struct Case {
        const char* ini;
        int interval;
        bool onTop;
        int translucency;
    };
    const Case cases[] = {
        {"[Tallyvane]\nInterval=250\n", 1000, true, 200},
        {"[Tallyvane]\nInterval=1500\n", 1500, true, 200},
        {"[Tallyvane]\nInterval=fast\n", 1000, true, 200},        // letters give 0, raised to 1000
        {"[Tallyvane]\nInterval=3600000\n", 3600000, true, 200},  // an hour: the most
        // Beyond the most, or beyond what an int holds, is the default, never a
        // period of weeks that would silence the meter.
        {"[Tallyvane]\nInterval=3600001\n", 1000, true, 200},
        {"[Tallyvane]\nInterval=2147483648\n", 1000, true, 200},
        {"[Tallyvane]\nInterval=99999999999999999999\n", 1000, true, 200},
        {"[Tallyvane]\nAlwasyOnTop=0\n", 1000, false, 200},
        {"[Tallyvane]\nAlwasyOnTop=2\n", 1000, false, 200},
        {"[Tallyvane]\nAlwasyOnTop=yes\n", 1000, false, 200},
        {"[Tallyvane]\nAlwaysOnTop=0\n", 1000, true, 200},  // the usual spelling is not the key
        {"[tallyvane]\ntranslucency= 300 \n", 1000, true, 300},  // no check here
        {"[Tallyvane]\nTranslucency=-5\n", 1000, true, -5},
        {"[System]\nLanguage= cn \n", 1000, true, 200},
    };
    for (const auto& c : cases) {
        const TallyvaneConfig config = Load(c.ini);
        EXPECT_EQ(config.m_iInterval, c.interval) << c.ini;
        EXPECT_EQ(config.m_bAlwaysOnTop, c.onTop) << c.ini;
        EXPECT_EQ(config.m_iTranslucency, c.translucency) << c.ini;
    }
    EXPECT_EQ(Load("[System]\nLanguage= cn \n").m_strLanguage, L"cn");
    // IPv6 is counted unless the key says 0.
    EXPECT_FALSE(Load("[Tallyvane]\nCountIPv6=0\n").m_bCountIpv6);
    EXPECT_TRUE(Load("[Tallyvane]\nCountIPv6=1\n").m_bCountIpv6);
    EXPECT_FALSE(Load("[Tallyvane]\nCountIPv6=\n").m_bCountIpv6);  // read as 0, as every number
    // Metrics are off unless an address is given; the series bound stays sane.
    EXPECT_EQ(Load("").m_strMetricsListen, L"");
    EXPECT_EQ(Load("[Tallyvane]\nMetricsListen= 127.0.0.1:9890 \n").m_strMetricsListen,
              L"127.0.0.1:9890");
    EXPECT_EQ(Load("").m_strMetricsAllow, L"");  // everyone
    EXPECT_EQ(Load("[Tallyvane]\nMetricsAllow=192.0.2.10, 2001:db8::/32\n").m_strMetricsAllow,
              L"192.0.2.10, 2001:db8::/32");
    const std::pair<const char*, int> bounds[] = {{"", 20},
                                                  {"MetricsExecutables=5\n", 5},
                                                  {"MetricsExecutables=0\n", 0},
                                                  {"MetricsExecutables=-3\n", 20},
                                                  {"MetricsExecutables=99999\n", 10000}};
    for (const auto& [line, bound] : bounds) {
        EXPECT_EQ(Load(std::string("[Tallyvane]\n") + line).m_iMetricsExecutables, bound) << line;
    }
    // The usage history is kept unless Record=0; a plan's limit (none by
    // default) and the day its months begin on (1..28, else 1).
    EXPECT_TRUE(Load("").m_bRecordHistory);
    EXPECT_FALSE(Load("[History]\nRecord=0\n").m_bRecordHistory);
    const struct {
        const char* ini;
        std::int64_t limit;
        int startDay;
    } plans[] = {
        {"", 0, 1},
        {"[History]\nMonthlyLimitMB=50000\nMonthStartDay=15\n", 50000, 15},
        {"[History]\nMonthlyLimitMB=-5\nMonthStartDay=29\n", 0, 1},
        {"[History]\nMonthlyLimitMB=lots\nMonthStartDay=0\n", 0, 1},
        {"[history]\nmonthstartday=28\n", 0, 28},
    };
    for (const auto& plan : plans) {
        const TallyvaneConfig config = Load(plan.ini);
        EXPECT_EQ(config.m_llMonthlyLimitMB, plan.limit) << plan.ini;
        EXPECT_EQ(config.m_iMonthStartDay, plan.startDay) << plan.ini;
    }
}

TEST(ModuleDir, DirectoryOfTheExecutableWithItsSeparator) {
    struct Case {
        const wchar_t* path;
        const wchar_t* dir;
    };
    const Case cases[] = {
        {L"/usr/bin/tallyvane", L"/usr/bin/"},
        {L"/tallyvane", L""},  // the only separator is the first character
        {L"tallyvane", L""},
        {L"", L""},
#if defined(_WIN32)
        {L"C:\\Program Files\\Tallyvane\\tallyvane.exe", L"C:\\Program Files\\Tallyvane\\"},
        {L"C:\\tallyvane.exe", L"C:\\"},
        {L"Z:\\build/src\\tallyvane.exe", L"Z:\\build/src\\"},
#else
        {L"/opt/odd\\name", L"/opt/"},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetModuleDir(c.path), c.dir) << std::wstring(c.path).size();
    }
}

// The samples in the README are meant to be copied into the settings files:
// read as they stand, they must give the values they show.
TEST(ConfigReadme, TheSettingsSamplesReadAsTheyShow) {
    std::ifstream readme(std::string(TALLYVANE_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    std::string sample;
    std::string line;
    while (std::getline(readme, line)) {
        // The indented block that starts with [System] and the one with [RunnelLog].
        if (line == "    [System]" || line == "    [RunnelLog]") {
            do {
                sample += line.substr(4) + "\n";
            } while (std::getline(readme, line) && line.rfind("    ", 0) == 0);
        }
    }
    ASSERT_FALSE(sample.empty());
    test::TempDir dir;
    dir.WriteFile("config.ini", sample);
    const TallyvaneConfig config = GetConfig(dir.WideDir(), L"/opt/tallyvane/tallyvane");
    EXPECT_EQ(config.m_strLanguage, L"auto");
    EXPECT_EQ(config.m_iTranslucency, 200);
    EXPECT_TRUE(config.m_bAlwaysOnTop);
    EXPECT_EQ(config.m_iInterval, 1000);
    EXPECT_TRUE(config.m_bRecordHistory);
    EXPECT_EQ(config.m_llMonthlyLimitMB, 0);
    EXPECT_EQ(config.m_iMonthStartDay, 1);
    EXPECT_EQ(ReadProfileString(dir.WideDir() + L"config.ini", L"RunnelLog", L"MaxLogFileLen", L""),
              L"104857600");
}

}  // namespace
}  // namespace tv
