// Named shared memory on POSIX shm, and the logger following a level written
// into it. Every block name here is private to this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/wide_text.h"
#include "log/log.h"
#include "log/logger.h"
#include "platform/linux/posix_shared_memory.h"
#include "platform/system_platform.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// The real platform's services, built once for this program.
SystemPlatform& System() {
    static SystemPlatform platform;
    return platform;
}

class ShmTest : public ::testing::Test {
  protected:
    ShmTest()
        : name_(L"tvtest_shm_" + FromUtf8(test::UniqueSuffix())), path_("/" + ToUtf8(name_)) {}
    ~ShmTest() override { ::shm_unlink(path_.c_str()); }

    bool Exists() const {
        struct stat st {};
        return ::stat(("/dev/shm" + path_).c_str(), &st) == 0;
    }
    // A block made behind the program's back, held by nobody.
    void MakeRaw(mode_t mode, const char* text) {
        const int fd = ::shm_open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchmod(fd, mode), 0);
        ASSERT_EQ(::write(fd, text, std::strlen(text) + 1),
                  static_cast<ssize_t>(std::strlen(text) + 1));
        ASSERT_EQ(::ftruncate(fd, 1024), 0);
        ::close(fd);
    }

    std::wstring name_;
    std::string path_;
};

TEST_F(ShmTest, PrivateBlockSharedBetweenHoldersAndRemovedWithTheLast) {
    auto created = System().GetHost().CreateSharedMemory(name_, 1024);
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(created->Size(), 1024u);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + path_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    auto opened = System().GetHost().OpenSharedMemory(name_);
    ASSERT_NE(opened, nullptr);
    std::memcpy(created->Data(), "4\0\0\0", 4);
    EXPECT_TRUE(created->Flush());
    EXPECT_EQ(std::memcmp(opened->Data(), "4\0\0\0", 4), 0);

    created.reset();
    EXPECT_TRUE(Exists());  // still held
    opened.reset();
    EXPECT_FALSE(Exists());
    EXPECT_EQ(System().GetHost().OpenSharedMemory(name_), nullptr);
}

TEST_F(ShmTest, ALeftoverNobodyHoldsCountsAsGone) {
    MakeRaw(0600, "9");
    EXPECT_EQ(System().GetHost().OpenSharedMemory(name_), nullptr);
    EXPECT_FALSE(Exists());

    MakeRaw(0600, "9");
    auto fresh = System().GetHost().CreateSharedMemory(name_, 1024);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->Data()[0], 0);  // made anew, not the leftover
}

TEST_F(ShmTest, OthersLoseAccessAndForeignBlocksAreRefused) {
    auto held = System().GetHost().CreateSharedMemory(name_, 1024);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(::chmod(("/dev/shm" + path_).c_str(), 0666), 0);
    auto opened = System().GetHost().OpenSharedMemory(name_);
    ASSERT_NE(opened, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + path_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    opened.reset();

    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a block to another user needs root";
    }
    ASSERT_EQ(::chown(("/dev/shm" + path_).c_str(), 65534, 65534), 0);
    EXPECT_EQ(System().GetHost().OpenSharedMemory(name_), nullptr);
    EXPECT_EQ(System().GetHost().CreateSharedMemory(name_, 1024), nullptr);
}

TEST_F(ShmTest, UnusableNamesAreRefused) {
    for (const wchar_t* name : {L"", L"a/b", L"../x"}) {
        EXPECT_EQ(System().GetHost().CreateSharedMemory(name, 1024), nullptr);
        EXPECT_EQ(System().GetHost().OpenSharedMemory(name), nullptr);
    }
    EXPECT_EQ(System().GetHost().CreateSharedMemory(std::wstring(201, L'n'), 1024), nullptr);
}

TEST_F(ShmTest, LevelWrittenByAnotherHolderReachesTheRunningLogger) {
    test::TempDir home;
    LoggerOptions options;
    options.directory = home.WideDir();
    options.sharedMemoryName = name_;
    options.tickPeriod = std::chrono::milliseconds(5);
    Logger logger(System().GetHost(), options);
    logger.Start();
    EXPECT_EQ(logger.Threshold(), 2);

    auto writer = System().GetHost().OpenSharedMemory(name_);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(std::memcmp(writer->Data(), "2\0\0\0", 4), 0);  // the logger published its level
    std::memcpy(writer->Data(), "4\0\0\0", 4);
    writer->Flush();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((logger.Threshold() != 4 || home.ReadFile("RunnelLog.ini").empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(logger.Threshold(), 4);
    EXPECT_FALSE(logger.WriteLogLine(LOG_LEVEL_WARNING, L"filtered", false));
    logger.Stop();
    EXPECT_EQ(home.ReadFile("RunnelLog.ini"), "[RunnelLog]\nLogLevel=4\nMaxLogFileLen=104857600\n");
    writer.reset();
    EXPECT_FALSE(Exists());
}

}  // namespace
}  // namespace tv
