// The Windows host and the services beside it, on the real system: the home
// directory rule, the module's path, the owner-only file mappings, the
// single-instance mutex, the Run value, the console's stop requests, the file
// lock and the local time zone.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/wide_path.h"
#include "base/wide_text.h"
#include "platform/windows/file_mapping.h"
#include "platform/windows/home_dir.h"
#include "platform/windows/windows_services.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace tv::windows_os {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // Saves the variable's current value before overwriting it, so the destructor can put it back.
    // A result of 0, or one of 32768 or more (the buffer was too small and the call returned the
    // size it needs), counts as not set, and the destructor then removes the variable.
    ScopedEnv(const wchar_t* name, const std::wstring& value) : m_name(name) {
        wchar_t old[32768];
        const DWORD n = ::GetEnvironmentVariableW(name, old, 32768);
        m_had = n > 0 && n < 32768;
        if (m_had) {
            // The returned count excludes the terminating null, so exactly the value's characters
            // are kept.
            m_old.assign(old, n);
        }
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    // Passing nullptr deletes the variable, so one that was not set before the scope is gone again
    // after it.
    ~ScopedEnv() { ::SetEnvironmentVariableW(m_name, m_had ? m_old.c_str() : nullptr); }

  private:
    // Only the pointer is kept, so the name must outlive the object; both uses pass a string
    // literal.
    const wchar_t* m_name;
    std::wstring m_old;
    bool m_had = false;
};

// Each row is tried in turn. An explicit home wins over everything else and gains a trailing
// backslash if it lacks one. Without it, a writable executable folder is used as it stands,
// otherwise the program's own subfolder under the local application data folder. With nothing
// given at all, the result is ".\\".
TEST(WindowsHomeDir, ExplicitThenAPortableCopyThenLocalAppData) {
    const struct {
        const wchar_t* explicitHome;
        const wchar_t* executableDir;
        bool writable;
        const wchar_t* localAppData;
        const wchar_t* expected;
    } cases[] = {
        {L"D:\\tv", L"C:\\Tools\\", true, L"C:\\Users\\ann\\AppData\\Local", L"D:\\tv\\"},
        {L"D:\\tv\\", L"", false, L"", L"D:\\tv\\"},
        {L"", L"C:\\Tools\\Tallyvane\\", true, L"C:\\Users\\ann\\AppData\\Local",
         L"C:\\Tools\\Tallyvane\\"},  // a portable copy
        {L"", L"C:\\Program Files\\Tallyvane\\", false, L"C:\\Users\\ann\\AppData\\Local",
         L"C:\\Users\\ann\\AppData\\Local\\Tallyvane\\"},
        {L"", L"", false, L"C:\\Users\\中文\\AppData\\Local\\",
         L"C:\\Users\\中文\\AppData\\Local\\Tallyvane\\"},
        {L"", L"", false, L"", L".\\"},
    };
    for (const auto& c : cases) {
        // The expected path labels any failure, so the failing row can be told apart.
        SCOPED_TRACE(ToUtf8(c.expected));
        EXPECT_EQ(ChooseHomeDir({c.explicitHome, c.executableDir, c.writable, c.localAppData}),
                  c.expected);
    }
}

// Runs against the real host. The module path must end in this test binary's name. The tick count
// must rise across a 20 ms sleep, where 10 allows for coarse timers. Setting the home variable
// must both choose the home and get the folder made.
TEST(WindowsHost, HomeDirIsMadeWhereTallyvaneHomeSaysAndProblemsAreNamed) {
    test::TempDir temp;
    const auto host = CreateWindowsHost();
    const std::wstring exe = host->ExecutablePath();
    EXPECT_TRUE(exe.ends_with(L"\\tallyvane_platform_tests.exe")) << ToUtf8(exe);
    EXPECT_NE(host->SystemDefaultLcid(), 0u);
    const std::uint32_t before = host->TickCount();
    ::Sleep(20);
    // The unsigned subtraction stays right even if the 32-bit tick counter wraps between the two
    // reads.
    EXPECT_GE(host->TickCount() - before, 10u);

    // A non-ASCII folder name checks that the wide path survives creation, and the trailing
    // backslash matches the form HomeDir returns.
    const std::wstring home = PathText(temp.Path() / WidePath(L"中文")) + L"\\";
    {
        ScopedEnv env(L"TALLYVANE_HOME", home);
        // Reading HomeDir is what creates the folder, as the next check confirms.
        EXPECT_EQ(host->HomeDir(), home);
        EXPECT_TRUE(std::filesystem::is_directory(WidePath(home)));
        EXPECT_EQ(host->HomeDirProblem(), L"");
    }
    // A plain file at the home path makes the folder impossible to create.
    temp.WriteFile("a-file", "not a folder");
    {
        ScopedEnv env(L"TALLYVANE_HOME", PathText(temp.File("a-file")));
        const std::wstring problem = host->HomeDirProblem();
        // The problem text must name the offending path so the user can find it.
        EXPECT_NE(problem.find(L"a-file"), std::wstring::npos) << ToUtf8(problem);
    }
}

// Creates a 1024-byte named mapping, writes a 4-byte level into it, and reads the level back
// through a second, separately opened view.
TEST(WindowsHost, TheLevelBlockIsTheUsersOwnAndFixedInSize) {
    const auto host = CreateWindowsHost();
    const std::wstring name = L"tvtest_map_" + FromUtf8(test::UniqueSuffix());
    EXPECT_EQ(host->OpenSharedMemory(name), nullptr);  // none yet

    const auto made = host->CreateSharedMemory(name, 1024);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Size(), 1024u);
    const std::uint8_t level[4] = {'3', 0, 0, 0};
    ASSERT_TRUE(made->Write(level, sizeof level));
    std::uint8_t big[2048] = {};
    EXPECT_FALSE(made->Write(big, sizeof big));  // it cannot grow

    const auto opened = host->OpenSharedMemory(name);
    ASSERT_NE(opened, nullptr);
    EXPECT_GE(opened->Size(), 1024u);  // a whole page, as the system maps it
    std::uint8_t read[4] = {};
    // Read returns the count of bytes copied. The '3' written through the other view shows that
    // both views share one object.
    EXPECT_EQ(opened->Read(read, sizeof read), sizeof read);
    EXPECT_EQ(read[0], '3');

    // The object's name is the user's: Local\<name>.<SID>.
    const std::wstring object = UserMappingName(name);
    // The "Local\\" prefix puts the object in the session's namespace, and the SID suffix makes it
    // this user's own name.
    EXPECT_TRUE(object.starts_with(L"Local\\" + name + L".S-1-")) << ToUtf8(object);
    // Opening the raw name with the plain API shows the wrapper really created an object under
    // that name.
    HANDLE raw = ::OpenFileMappingW(FILE_MAP_READ, FALSE, object.c_str());
    ASSERT_NE(raw, nullptr);
    ::CloseHandle(raw);
}

// The first call keeps the mutex for this process, so a second call with the same name reports it
// as running. A name the system rejects ("a\\b") gives kFailed, and the problem text quotes that
// name.
TEST(WindowsHost, TheInstanceMutexIsTakenOnce) {
    const std::wstring name = L"tvtest_mutex_" + FromUtf8(test::UniqueSuffix());
    std::wstring problem;
    EXPECT_EQ(AcquireInstanceMutex(name, problem), InstanceLockResult::kAcquired);
    EXPECT_EQ(AcquireInstanceMutex(name, problem), InstanceLockResult::kAlreadyRunning);
    EXPECT_EQ(AcquireInstanceMutex(L"a\\b", problem), InstanceLockResult::kFailed);
    EXPECT_NE(problem.find(L"a\\b"), std::wstring::npos);
}

// Works on a unique test key under HKEY_CURRENT_USER, with a fake host supplying the executable
// path, and deletes the test tree at the end.
TEST(WindowsHost, StartWithTheDesktopIsTheRunValueAndHonoursTaskManagersSwitch) {
    const std::wstring key = L"Software\\TallyvaneTest\\" + FromUtf8(test::UniqueSuffix());
    test::FakeHost host;
    host.executablePath = L"C:\\Program Files\\Tallyvane\\tallyvane.exe";
    const auto autostart = CreateRunKeyAutostart(host, key);
    EXPECT_TRUE(autostart->Available());
    EXPECT_FALSE(autostart->Enabled());
    std::wstring problem;
    ASSERT_TRUE(autostart->Enable(problem)) << ToUtf8(problem);
    EXPECT_TRUE(autostart->Enabled());
    wchar_t value[512] = {};
    // RegGetValueW takes the buffer size in bytes, not characters, hence sizeof of the wchar_t
    // array.
    DWORD size = sizeof value;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Tallyvane", RRF_RT_REG_SZ, nullptr,
                             value, &size),
              ERROR_SUCCESS);
    // The path is quoted because it holds spaces; unquoted, the system would split the command
    // line at the first space.
    EXPECT_STREQ(value, L"\"C:\\Program Files\\Tallyvane\\tallyvane.exe\"");
    // Where() names the whole registry location, the value name included.
    EXPECT_EQ(autostart->Where(), L"HKEY_CURRENT_USER\\" + key + L"\\Tallyvane");

    // Task Manager's "Disable": an odd first byte beside it.
    const unsigned char disabled[12] = {3};
    // Only the switch beside the value is written; the value itself is untouched, yet Enabled()
    // must read false.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, (key + L"\\StartupApproved").c_str(),
                                L"Tallyvane", REG_BINARY, disabled, sizeof disabled),
              ERROR_SUCCESS);
    EXPECT_FALSE(autostart->Enabled());
    // Enabled() is true afterwards, so Enable has to undo the switch as well as write the value.
    ASSERT_TRUE(autostart->Enable(problem));  // on again
    EXPECT_TRUE(autostart->Enabled());

    ASSERT_TRUE(autostart->Disable(problem));
    EXPECT_FALSE(autostart->Enabled());
    EXPECT_TRUE(autostart->Disable(problem));  // already off
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TallyvaneTest");
}

// The handler must be installed before the event is sent; otherwise the default handler would end
// the test process on Ctrl+C.
TEST(WindowsHost, CtrlCIsAStopRequest) {
    ASSERT_TRUE(InstallConsoleStopHandler());
    // Nothing has asked to stop yet, so a 10 ms wait times out.
    EXPECT_FALSE(WaitForConsoleStop(10));
    // Process group 0 sends the event to every process on this console, this one included.
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        GTEST_SKIP() << "this process has no console to send Ctrl+C to";
    }
    EXPECT_TRUE(WaitForConsoleStop(5000));
    EXPECT_TRUE(WaitForConsoleStop(0));  // and it stays requested
}

// The lock lives in the attempt's lock member, and resetting it releases the file for the next
// attempt.
TEST(WindowsHost, AFileLockHasOneHolderAtATimeAndEndsWithIt) {
    test::TempDir dir;
    std::unique_ptr<Host> host = CreateWindowsHost();
    const std::wstring path = dir.WideDir() + L"中文.lock";
    FileLockAttempt first = host->TryLockFile(path);
    ASSERT_EQ(first.result, FileLockResult::kAcquired) << ToUtf8(first.problem);
    // A second attempt from the same process is refused too, so holding the lock is not
    // re-entrant.
    EXPECT_EQ(host->TryLockFile(path).result, FileLockResult::kHeldByOther);
    first.lock.reset();
    EXPECT_EQ(host->TryLockFile(path).result, FileLockResult::kAcquired);
    EXPECT_EQ(host->TryLockFile(dir.WideDir()).result, FileLockResult::kFailed);  // a folder
}

// For each instant, the host's offset must equal the system zone's standard or daylight offset,
// whichever applies then.
TEST(WindowsHost, TheLocalOffsetIsTheSystemsForThatInstant) {
    std::unique_ptr<Host> host = CreateWindowsHost();
    TIME_ZONE_INFORMATION zone{};
    const DWORD mode = ::GetTimeZoneInformation(&zone);
    ASSERT_NE(mode, TIME_ZONE_ID_INVALID);
    // Mid-January and mid-July 2024: one of them is summer time where the
    // zone has one; Bias is in minutes west of UTC.
    for (const std::int64_t at : {1705320000LL, 1721044800LL}) {
        const std::int64_t offset = host->LocalTimeZone().UtcOffsetAt(at);
        // Bias is in minutes west, so seconds east are -60 × (Bias + StandardBias); for example,
        // Bias -60 with StandardBias 0 gives +3600.
        const bool standard = offset == -60LL * (zone.Bias + zone.StandardBias);
        const bool daylight = offset == -60LL * (zone.Bias + zone.DaylightBias);
        EXPECT_TRUE(standard || daylight) << at << ": " << offset;
    }
}

}  // namespace
}  // namespace tv::windows_os
