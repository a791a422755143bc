// Settings and logs in a folder whose name is not in the system's narrow code
// page ("中文", "Zoë"): on Windows a narrow name means the ANSI code page, so
// every file must be opened, replaced and removed by its wide name.
#include "base/wide_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/config.h"
#include "base/ini_file.h"
#include "base/wide_text.h"
#include "log/log.h"
#include "log/logger.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// The platform's preferred separator as a wide character, so that Folder() can return a path
// ending in it.
const wchar_t kSeparator = static_cast<wchar_t>(std::filesystem::path::preferred_separator);

class WidePathTest : public ::testing::TestWithParam<const wchar_t*> {
  protected:
    // <temp>/<name>/, made with the standard library's own wide names.
    std::wstring Folder() {
        // WidePath builds the path from the wide parameter and PathText turns it back into wide
        // text. The trailing separator lets the tests append file names directly.
        const std::filesystem::path dir = temp_.Path() / WidePath(GetParam());
        std::filesystem::create_directory(dir);
        return PathText(dir) + kSeparator;
    }

    test::TempDir temp_;
};

TEST_P(WidePathTest, SettingsAreReadReplacedAndRemovedInTheFolderOfThatName) {
    const std::wstring dir = Folder();
    std::ofstream(WidePath(dir + L"config.ini")) << "[Tallyvane]\nInterval=1500\n";
    // GetConfig finds config.ini in the given folder and reads Interval=1500 from its [Tallyvane]
    // section.
    EXPECT_EQ(GetConfig(dir, dir + L"tallyvane.exe").m_iInterval, 1500);

    const std::wstring ini = dir + L"RunnelLog.ini";
    ASSERT_TRUE(WriteProfileString(ini, L"RunnelLog", L"LogLevel", L"3"));
    // The second write goes to an existing file. No file with the ".new" suffix may be left beside
    // it afterwards.
    ASSERT_TRUE(WriteProfileString(ini, L"RunnelLog", L"LogLevel", L"4"));  // replaces the file
    EXPECT_EQ(ReadProfileString(ini, L"RunnelLog", L"LogLevel", L""), L"4");
    EXPECT_TRUE(std::filesystem::exists(WidePath(ini)));
    EXPECT_FALSE(std::filesystem::exists(WidePath(ini + L".new")));

    std::wstring problem;
    EXPECT_TRUE(ReplaceFile(ini, dir + L"moved.ini", problem)) << ToUtf8(problem);
    EXPECT_TRUE(std::filesystem::exists(WidePath(dir + L"moved.ini")));
    EXPECT_TRUE(RemoveFile(dir + L"moved.ini", problem)) << ToUtf8(problem);
    EXPECT_FALSE(std::filesystem::exists(WidePath(dir + L"moved.ini")));
    // Removing a file that is already gone still reports success.
    EXPECT_TRUE(RemoveFile(dir + L"moved.ini", problem));  // already gone
}

TEST_P(WidePathTest, LogsAreWrittenInTheFolderOfThatName) {
    const std::wstring dir = Folder();
    test::FakeHost host;
    host.homeDir = dir;
    LoggerOptions options;
    // A name unique to this run keeps this logger from using another logger's shared memory.
    options.sharedMemoryName = L"tvtest_wide_" + FromUtf8(test::UniqueSuffix());
    {
        Logger logger(host, options);
        logger.Start();
        logger.WriteLogLine(LOG_LEVEL_INFO, L"in the folder", true);
        logger.Stop();
    }
    std::FILE* file = OpenFile(dir + L"log1.txt", "rb");
    ASSERT_NE(file, nullptr);
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, n);
    }
    std::fclose(file);
    ASSERT_GE(bytes.size(), 2u);
    // The first two bytes are skipped, and the rest is decoded as UTF-16LE to look for the written
    // line.
    EXPECT_NE(test::FromUtf16LeBytes(bytes.substr(2)).find(L"Info:in the folder\r\n"),
              std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Scripts, WidePathTest, ::testing::Values(L"中文", L"Zoë"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             // Test names are taken from the index, because gtest allows only
                             // ASCII letters, digits and underscores in parameter names.
                             return info.index == 0 ? std::string("Chinese") : std::string("Latin");
                         });

}  // namespace
}  // namespace tv
