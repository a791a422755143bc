#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/wide_text.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadRuntimeDir_ = old != nullptr;
        if (old != nullptr) {
            oldRuntimeDir_ = old;
        }
        ::setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (hadRuntimeDir_) {
            ::setenv("XDG_RUNTIME_DIR", oldRuntimeDir_.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    // The result of AcquireInstanceLock in a child process. (The runtime
    // directory is set, so the fallback directory is never used.)
    static InstanceLockResult AcquireInChild(const std::wstring& name) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(static_cast<int>(AcquireInstanceLock(name, L"/nonexistent/")));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return static_cast<InstanceLockResult>(WEXITSTATUS(status));
    }

    test::TempDir dir_;
    bool hadRuntimeDir_ = false;
    std::string oldRuntimeDir_;
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedWhileTheFirstRuns) {
    const std::wstring name = L"CTallyvaneApp" + FromUtf8(test::UniqueSuffix());
    EXPECT_EQ(InstanceLockPath(name, L"/nonexistent/"), dir_.WideDir() + name);
    ASSERT_EQ(AcquireInstanceLock(name, L"/nonexistent/"), InstanceLockResult::kAcquired);
    EXPECT_EQ(AcquireInChild(name), InstanceLockResult::kAlreadyRunning);

    struct stat info {};
    ASSERT_EQ(::stat(ToUtf8(InstanceLockPath(name, L"/nonexistent/")).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(InstanceLockTest, TheSystemReleasesTheLockWhenTheHolderEnds) {
    const std::wstring name = L"CTallyvaneApp" + FromUtf8(test::UniqueSuffix());
    EXPECT_EQ(AcquireInChild(name), InstanceLockResult::kAcquired);
    EXPECT_EQ(AcquireInChild(name), InstanceLockResult::kAcquired);
}

TEST_F(InstanceLockTest, ALinkInThePlaceOfTheLockIsNotFollowed) {
    const std::string name = "CTallyvaneApp" + test::UniqueSuffix();
    std::filesystem::create_symlink(dir_.File("elsewhere"), dir_.File(name));
    EXPECT_EQ(AcquireInstanceLock(FromUtf8(name), L"/nonexistent/"), InstanceLockResult::kFailed);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("elsewhere")));
}

}  // namespace
}  // namespace tv
