// The five entry points over the installed logger.
#include "log/log.h"

#include <gtest/gtest.h>

#include <string>

#include "base/wide_text.h"
#include "log/logger.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

TEST(LogEntryPoints, FormatFilterCutAndInstall) {
    test::TempDir home;
    test::FakeHost host;
    host.homeDir = home.WideDir();
    // The settings file sets the threshold to 0, so the debug line below passes the filter once
    // Start has loaded it; without it the threshold would stay at its default and the debug call
    // would return false.
    home.WriteFile("RunnelLog.ini", "[RunnelLog]\nLogLevel=0\n");
    LoggerOptions options;
    // A unique block name keeps this logger's shared memory apart from loggers in other tests that
    // run at the same time.
    options.sharedMemoryName = L"tvtest_entry_" + FromUtf8(test::UniqueSuffix());

    // With no logger installed, lines go nowhere.
    EXPECT_FALSE(LogError(L"before the install %d", 1));
    {
        Logger logger(host, options);
        logger.Start();
        // The free Log* functions write through whichever logger is installed here; each returns
        // false when none is installed or the installed one has stopped.
        InstallLogger(&logger);
        EXPECT_EQ(InstalledLogger(), &logger);
        EXPECT_EQ(logger.Threshold(), 0);
        // No arguments follow, and the file shows "100%d done" unchanged, so a lone format text is
        // written as it is.
        EXPECT_TRUE(LogDebugAnsi("100%d done"));
        EXPECT_TRUE(LogInfo(L"strMyIp = %ls, error = %d", L"198.51.100.2", 10054));
        const std::wstring huge(9000, L'h');
        // 9000 characters go in, but the file holds a run of exactly 8191 and never 8192, so a
        // formatted message is cut to 8191 characters.
        EXPECT_TRUE(LogWarning(L"%ls", huge.c_str()));
        EXPECT_FALSE(LogError(L"%ls", L""));  // an empty message writes no line
        logger.Stop();
        EXPECT_FALSE(LogError(L"after the stop"));
        // Uninstalling before the logger's scope ends leaves the entry points with no logger,
        // rather than one that has been destroyed.
        InstallLogger(nullptr);
    }
    EXPECT_FALSE(LogError(L"after the uninstall"));

    // The file starts with a two-byte byte-order mark, which is skipped before the rest is read as
    // UTF-16LE.
    const std::string bytes = home.ReadFile("log1.txt");
    ASSERT_GE(bytes.size(), 2u);
    const std::wstring text = test::FromUtf16LeBytes(bytes.substr(2));
    EXPECT_EQ(text.find(L"before the install"), std::wstring::npos);
    EXPECT_NE(text.find(L"Debug:100%d done\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"Info:strMyIp = 198.51.100.2, error = 10054\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"Warning:" + std::wstring(8191, L'h') + L"\r\n"), std::wstring::npos);
    EXPECT_EQ(text.find(std::wstring(8192, L'h')), std::wstring::npos);
    EXPECT_EQ(text.find(L"after the stop"), std::wstring::npos);
}

}  // namespace
}  // namespace tv
