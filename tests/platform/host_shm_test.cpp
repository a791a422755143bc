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
#include <sys/wait.h>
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

// Each test gets a fresh block name with a unique suffix and its POSIX path. The destructor
// unlinks that path even when a test fails midway; if nothing is there, shm_unlink just returns an
// error that is ignored.
class ShmTest : public ::testing::Test {
  protected:
    ShmTest()
        : name_(L"tvtest_shm_" + FromUtf8(test::UniqueSuffix())),
          path_(PosixSharedMemoryPath(name_)) {}
    ~ShmTest() override { ::shm_unlink(path_.c_str()); }

    // Looks under /dev/shm, where Linux keeps POSIX shared memory, so path_ is expected to start
    // with a slash.
    bool Exists() const {
        struct stat st {};
        return ::stat(("/dev/shm" + path_).c_str(), &st) == 0;
    }
    // A block made behind the program's back, held by nobody.
    void MakeRaw(mode_t mode, const char* text) {
        // O_EXCL makes the helper fail if the block already exists. fchmod is needed because the
        // mode given to shm_open is reduced by the umask.
        const int fd = ::shm_open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        // An ASSERT in a void helper returns only from the helper; callers go on without checking.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchmod(fd, mode), 0);
        // The text is written with its terminating NUL, then the block is padded to a full 1024
        // bytes.
        ASSERT_EQ(::write(fd, text, std::strlen(text) + 1),
                  static_cast<ssize_t>(std::strlen(text) + 1));
        ASSERT_EQ(::ftruncate(fd, 1024), 0);
        ::close(fd);
    }

    std::wstring name_;
    std::string path_;
};

TEST_F(ShmTest, PrivateBlockSharedBetweenHoldersAndRemovedWithTheLast) {
    // A created block is expected to be owner-only (0600) and owned by the effective user.
    auto created = System().GetHost().CreateSharedMemory(name_, 1024);
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(created->Size(), 1024u);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + path_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    auto opened = System().GetHost().OpenSharedMemory(name_);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(created->Write(reinterpret_cast<const std::uint8_t*>("4\0\0\0"), 4));
    // The buffer is pre-filled with 9s, so a Read that did nothing cannot pass the comparison.
    std::uint8_t seen[4] = {9, 9, 9, 9};
    EXPECT_EQ(opened->Read(seen, 4), 4u);
    EXPECT_EQ(std::memcmp(seen, "4\0\0\0", 4), 0);
    // A write never grows the block.
    EXPECT_FALSE(created->Write(std::vector<std::uint8_t>(1025, 1).data(), 1025));
    EXPECT_EQ(opened->Size(), 1024u);

    // Dropping the creator leaves the block in place while the opener still holds it; the block
    // goes only with the last holder.
    created.reset();
    EXPECT_TRUE(Exists());  // still held
    opened.reset();
    EXPECT_FALSE(Exists());
    EXPECT_EQ(System().GetHost().OpenSharedMemory(name_), nullptr);
}

// A leftover that no process holds is treated as absent: Open returns null and removes it, and
// Create replaces it with a zeroed block, so the first byte reads 0 rather than the '9' written
// here.
TEST_F(ShmTest, ALeftoverNobodyHoldsCountsAsGone) {
    MakeRaw(0600, "9");
    EXPECT_EQ(System().GetHost().OpenSharedMemory(name_), nullptr);
    EXPECT_FALSE(Exists());

    MakeRaw(0600, "9");
    auto fresh = System().GetHost().CreateSharedMemory(name_, 1024);
    ASSERT_NE(fresh, nullptr);
    std::uint8_t first = 9;
    EXPECT_EQ(fresh->Read(&first, 1), 1u);
    EXPECT_EQ(first, 0);  // made anew, not the leftover
}

TEST_F(ShmTest, OthersLoseAccessAndForeignBlocksAreRefused) {
    auto held = System().GetHost().CreateSharedMemory(name_, 1024);
    ASSERT_NE(held, nullptr);
    // Widening the mode from outside is undone by the next Open, which leaves the block at 0600
    // again.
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
    // Once the file belongs to another user, both Open and Create must refuse it rather than use
    // it.
    ASSERT_EQ(::chown(("/dev/shm" + path_).c_str(), 65534, 65534), 0);
    EXPECT_EQ(System().GetHost().OpenSharedMemory(name_), nullptr);
    EXPECT_EQ(System().GetHost().CreateSharedMemory(name_, 1024), nullptr);
}

TEST_F(ShmTest, ABlockShrunkFromOutsideIsIgnoredNotFatal) {
    test::TempDir home;
    LoggerOptions options;
    options.directory = home.WideDir();
    options.sharedMemoryName = name_;
    Logger logger(System().GetHost(), options);
    // The level is stored in the first four bytes as an ASCII digit followed by NULs, the same
    // form pwrite uses below.
    logger.SetLogLevel(3);  // creates the block and publishes 3
    // Another process of ours cuts the block down to nothing.
    const int fd = ::shm_open(path_.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // The logger must not fault on a block shorter than it expects; it keeps the last level it
    // read.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(logger.ReadSharedLogLevel(), 3);  // a mapped block would have faulted here
    // Made large again, it is followed again.
    ASSERT_EQ(::ftruncate(fd, 1024), 0);
    ASSERT_EQ(::pwrite(fd, "1\0\0\0", 4, 0), 4);
    EXPECT_EQ(logger.ReadSharedLogLevel(), 1);
    ::close(fd);
}

TEST_F(ShmTest, AnotherUsersBlockOfTheSameNameIsNotInTheWay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped: acting as another user needs root";
    }
    // A child turns into user nobody, makes its block of our name and holds
    // it until told to go.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    // The child leaves through _exit so it runs none of the test framework's or the fixture's
    // cleanup.
    if (child == 0) {
        char byte = 0;
        // The group is changed first, since after setuid the process may no longer change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        auto block = CreatePosixSharedMemory(name_, 1024);
        byte = block ? 1 : 0;
        [[maybe_unused]] const ssize_t w = ::write(ready[1], &byte, 1);
        [[maybe_unused]] const ssize_t r = ::read(done[0], &byte, 1);
        block.reset();  // the last holder removes the block
        ::_exit(0);
    }
    char made = 0;
    // Blocks until the child has made its block, so ours is created while the other user's one
    // exists.
    ASSERT_EQ(::read(ready[0], &made, 1), 1);
    EXPECT_EQ(made, 1) << "nobody could not make its block";
    auto ours = System().GetHost().CreateSharedMemory(name_, 1024);
    EXPECT_NE(ours, nullptr);
    // The path for our name must differ from the form that carries the other user's id as a
    // suffix.
    EXPECT_NE(PosixSharedMemoryPath(name_), "/" + ToUtf8(name_) + ".65534");
    const char go = 1;
    ASSERT_EQ(::write(done[1], &go, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) {
        ::close(fd);
    }
}

TEST_F(ShmTest, UnusableNamesAreRefused) {
    // The empty name, a name with a slash and a name that climbs with ../ are all refused by both
    // calls; 201 characters is over the accepted length.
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
    // Starting the logger creates the block and publishes its threshold, which starts at 2.
    logger.Start();
    EXPECT_EQ(logger.Threshold(), 2);

    auto writer = System().GetHost().OpenSharedMemory(name_);
    ASSERT_NE(writer, nullptr);
    std::uint8_t published[4] = {};
    ASSERT_EQ(writer->Read(published, 4), 4u);
    EXPECT_EQ(std::memcmp(published, "2\0\0\0", 4), 0);  // the logger published its level
    EXPECT_TRUE(writer->Write(reinterpret_cast<const std::uint8_t*>("4\0\0\0"), 4));
    // Polls for up to 10 s until the logger has both taken level 4 from the block and written its
    // settings file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((logger.Threshold() != 4 || home.ReadFile("RunnelLog.ini").empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(logger.Threshold(), 4);
    // A warning is below threshold 4, so it is filtered and WriteLogLine reports false.
    EXPECT_FALSE(logger.WriteLogLine(LOG_LEVEL_WARNING, L"filtered", false));
    logger.Stop();
    EXPECT_EQ(home.ReadFile("RunnelLog.ini"), "[RunnelLog]\nLogLevel=4\nMaxLogFileLen=104857600\n");
    // Stop has already released the logger's hold, so dropping the writer removes the last holder
    // and the block with it.
    writer.reset();
    EXPECT_FALSE(Exists());
}

}  // namespace
}  // namespace tv
