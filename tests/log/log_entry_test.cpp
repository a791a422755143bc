// The five entry points over the process-wide logger. This is the only test
// that starts it, so it runs once per process.
#include "log/log.h"

#include <gtest/gtest.h>

#include <string>

#include "log/logger.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

TEST(LogEntryPoints, FormatFilterCutAndStop) {
    if (ProcessLogger().State() != WriterState::kIdle) {
        GTEST_SKIP() << "the process-wide logger starts only once per process";
    }
    test::TempDir home;
    test::FakeHost host;
    host.homeDir = home.WideDir();
    test::ScopedHost scoped(host);
    home.WriteFile("RunnelLog.ini", "[RunnelLog]\nLogLevel=0\n");

    EXPECT_TRUE(LogError(L"before the start %d", 1));  // stays pending until the start
    StartLogger();
    EXPECT_EQ(ProcessLogger().Threshold(), 0);
    EXPECT_TRUE(LogDebugAnsi("100%d done"));
    EXPECT_TRUE(LogInfo(L"strMyIp = %ls, error = %d", L"198.51.100.2", 10054));
    const std::wstring huge(9000, L'h');
    EXPECT_TRUE(LogWarning(L"%ls", huge.c_str()));
    EXPECT_FALSE(LogError(L"%ls", L""));  // an empty message writes no line
    StopLogger();
    EXPECT_FALSE(LogError(L"after the stop"));

    const std::string bytes = home.ReadFile("log1.txt");
    ASSERT_GE(bytes.size(), 2u);
    const std::wstring text = test::FromUtf16LeBytes(bytes.substr(2));
    EXPECT_LT(text.find(L"Error! before the start 1\r\n"), text.find(L"Runnel Logger"));
    EXPECT_NE(text.find(L"Debug:100%d done\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"Info:strMyIp = 198.51.100.2, error = 10054\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"Warning:" + std::wstring(8191, L'h') + L"\r\n"), std::wstring::npos);
    EXPECT_EQ(text.find(std::wstring(8192, L'h')), std::wstring::npos);
    EXPECT_EQ(text.find(L"after the stop"), std::wstring::npos);
}

}  // namespace
}  // namespace tv
