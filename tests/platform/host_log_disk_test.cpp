// The logger on a file system that runs full: it goes on, and once there is
// room again it writes on, saying how many lines were lost. Needs root for a
// small tmpfs of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

#include "base/wide_text.h"
#include "log/log.h"
#include "log/logger.h"
#include "platform/system_platform.h"
#include "support/eventually.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// The real platform's services, built once for this program.
SystemPlatform& System() {
    static SystemPlatform platform;
    return platform;
}

using test::Eventually;

TEST(LoggerOnAFullDisk, GoesOnAndRecoversWhenThereIsRoomAgain) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    test::TempDir dir;
    test::SmallDisk disk(dir.File("disk"), 64);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount tmpfs here (no CAP_SYS_ADMIN?)";
    }
    dir.WriteFile("disk/filler", std::string(40 * 1024, 'f'));

    LoggerOptions options;
    options.directory = FromUtf8(dir.File("disk").string()) + L"/";
    options.sharedMemoryName = L"tvtest_disk_" + FromUtf8(test::UniqueSuffix());
    options.tickPeriod = std::chrono::milliseconds(5);
    options.reopenDelay = std::chrono::milliseconds(5);
    Logger logger(System().GetHost(), options);
    logger.Start();
    ASSERT_EQ(logger.State(), WriterState::kOpen);

    const std::wstring filler(200, L'x');
    bool failed = false;
    for (int i = 0; i < 2000 && !failed; ++i) {
        EXPECT_TRUE(logger.WriteLogLine(LOG_LEVEL_INFO, filler, true));
        failed = logger.State() == WriterState::kFailed;
    }
    ASSERT_TRUE(failed) << "the disk never ran full";
    EXPECT_TRUE(logger.WriteLogLine(LOG_LEVEL_ERROR, L"while full", false));

    std::filesystem::remove(dir.File("disk/filler"));
    const auto text = [&] {
        const std::string bytes = dir.ReadFile("disk/log1.txt");
        return ToUtf8(test::FromUtf16LeBytes(bytes.substr(2)));
    };
    ASSERT_TRUE(Eventually([&] {
        logger.WriteLogLine(LOG_LEVEL_INFO, L"after recovery", true);
        return text().find("Info:after recovery\r\n") != std::string::npos;
    }));
    logger.Stop();
    // Still whole UTF-16 after a write that was cut short, with the loss told.
    EXPECT_TRUE(std::regex_search(
        text(), std::regex("Warning:\\d+ earlier log lines were dropped because the log file "
                           "could not be written\\.\r\n")))
        << text().substr(text().size() > 2000 ? text().size() - 2000 : 0);
    EXPECT_NE(text().find("Info:Runnel logger has exited.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tv
