/*
 * Tests the per-user single-instance lock, a file named after the instance in XDG_RUNTIME_DIR that
 * one process holds: a second process is refused while it is held, and the system frees it when
 * the holder ends. The fixture points XDG_RUNTIME_DIR at a fresh temporary directory for each test
 * and restores it after. Rival holders are forked children that report their result through the
 * exit status. Further cases check that a symlink in the lock's place is not followed and that an
 * unusable runtime directory gives way to a private directory under TMPDIR.
 */
#include "platform/linux/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/wide_text.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Whether the variable existed is kept apart from its value, so TearDown can unset it
        // rather than set it empty.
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
        // The child leaves through _exit with the result enum as its exit code. It never returns
        // into the test, so dir_ is not removed by the child, and only enum values from 0 to 255
        // survive WEXITSTATUS.
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::wstring problem;
            ::_exit(static_cast<int>(AcquireInstanceLock(name, L"/nonexistent/", problem)));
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
    // The lock path is the runtime directory with the name appended; the fallback argument is
    // unused while the runtime directory works.
    EXPECT_EQ(InstanceLockPath(name, L"/nonexistent/"), dir_.WideDir() + name);
    std::wstring problem;
    ASSERT_EQ(AcquireInstanceLock(name, L"/nonexistent/", problem), InstanceLockResult::kAcquired);
    EXPECT_EQ(AcquireInChild(name), InstanceLockResult::kAlreadyRunning);

    struct stat info {};
    ASSERT_EQ(::stat(ToUtf8(InstanceLockPath(name, L"/nonexistent/")).c_str(), &info), 0);
    // The lock file is expected to be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(InstanceLockTest, TheSystemReleasesTheLockWhenTheHolderEnds) {
    const std::wstring name = L"CTallyvaneApp" + FromUtf8(test::UniqueSuffix());
    // Two children in turn both succeed: the first one's lock ended with its process.
    EXPECT_EQ(AcquireInChild(name), InstanceLockResult::kAcquired);
    EXPECT_EQ(AcquireInChild(name), InstanceLockResult::kAcquired);
}

TEST_F(InstanceLockTest, ALinkInThePlaceOfTheLockIsNotFollowed) {
    const std::string name = "CTallyvaneApp" + test::UniqueSuffix();
    // The link points at a file that does not exist; the lock must neither follow it nor create
    // its target.
    std::filesystem::create_symlink(dir_.File("elsewhere"), dir_.File(name));
    std::wstring problem;
    EXPECT_EQ(AcquireInstanceLock(FromUtf8(name), L"/nonexistent/", problem),
              InstanceLockResult::kFailed);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("elsewhere")));
    // The failure names the file and the system's error.
    EXPECT_NE(problem.find(FromUtf8(dir_.File(name).string())), std::wstring::npos);
    // This is the system's message for ELOOP, the error an open that refuses to follow a symlink
    // gets.
    EXPECT_NE(problem.find(L"Too many levels of symbolic links"), std::wstring::npos) << problem;
}

// A runtime directory that cannot be used gives way to a private one in the
// temporary folder, which is used only when it is ours and only ours.
TEST_F(InstanceLockTest, AnUnusableRuntimeDirectoryGivesWayToAPrivateOneOfOurOwn) {
    test::TempDir temp;
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string savedTemp = oldTemp != nullptr ? oldTemp : "";
    ::setenv("TMPDIR", temp.Path().c_str(), 1);
    // The private fallback directory is TMPDIR/tallyvane-<effective uid>.
    const std::string own = temp.File("tallyvane-" + std::to_string(::geteuid())).string();
    std::ofstream(dir_.File("a-file")) << "";
    struct Case {
        const char* what;
        std::string runtime;
        mode_t ownMode;  // of a private directory already there; 0 for none
        bool acquired;
    };
    // A missing runtime directory and a regular file in its place both lead to a new fallback; an
    // owner-only leftover is reused; one open to others is refused, and the problem then names the
    // runtime directory.
    const Case cases[] = {
        {"missing", dir_.File("missing").string(), 0, true},
        {"a file", dir_.File("a-file").string(), 0, true},
        {"left by us, owner-only", dir_.File("missing").string(), 0700, true},
        {"left open to others", dir_.File("missing").string(), 0755, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a fallback directory unless it makes one itself.
        std::filesystem::remove_all(own);
        if (c.ownMode != 0) {
            ASSERT_EQ(::mkdir(own.c_str(), c.ownMode), 0);
            // chmod repeats the mode because mkdir's mode is reduced by the umask.
            ASSERT_EQ(::chmod(own.c_str(), c.ownMode), 0);
        }
        ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        const std::wstring name = L"CTallyvaneApp" + FromUtf8(test::UniqueSuffix());
        std::wstring problem;
        const InstanceLockResult result = AcquireInstanceLock(name, L"/nonexistent/", problem);
        EXPECT_EQ(result == InstanceLockResult::kAcquired, c.acquired) << problem;
        EXPECT_EQ(std::filesystem::exists(own + "/" + ToUtf8(name)), c.acquired);
        if (c.acquired) {
            struct stat info {};
            // lstat checks the directory itself, so a symlink in its place would not count as a
            // 0700 directory.
            ASSERT_EQ(::lstat(own.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        } else {
            EXPECT_NE(problem.find(FromUtf8(c.runtime)), std::wstring::npos) << problem;
        }
    }
    std::filesystem::remove_all(own);
    // savedTemp holds a copy, because the pointer getenv returned may no longer be valid after
    // setenv.
    if (oldTemp != nullptr) {
        ::setenv("TMPDIR", savedTemp.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

}  // namespace
}  // namespace tv
