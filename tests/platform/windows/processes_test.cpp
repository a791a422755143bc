// Processes on the real system: the Toolhelp snapshot, and opening and ending
// a child process through its handle (the end-process rules of the core
// included: the executable checked, this program's own process refused).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/localize.h"
#include "platform/windows/windows_services.h"
#include "platform/windows/windows_test_support.h"
#include "process/end_process.h"

namespace tv::windows_os {
namespace {

// The helper's folder comes from a build-time macro; BuildPath turns a Linux build path into a
// drive Z: path and swaps the slashes for backslashes.
std::wstring ChildPath() {
    return test::BuildPath(TALLYVANE_TEST_HELPER_DIR) + L"\\tv_waiting_child.exe";
}

// The child is started with argument 60. The Child destructor terminates it if an assertion stops
// the test early.
TEST(WindowsProcesses, TheSnapshotListsThisProcessAndAChildByTheirFileNames) {
    test::Child child(L"\"" + ChildPath() + L"\" 60");
    ASSERT_TRUE(child.Started()) << "cannot start tv_waiting_child.exe";
    std::vector<ProcessListEntry> entries;
    ASSERT_TRUE(CreateToolhelpProcessList()->TakeSnapshot(entries));
    // Finds a row by process id, or returns entries.end(); each use asserts against that before
    // dereferencing.
    const auto find = [&](DWORD pid) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const ProcessListEntry& e) { return e.dwPid == pid; });
    };
    ASSERT_NE(find(::GetCurrentProcessId()), entries.end());
    EXPECT_EQ(find(::GetCurrentProcessId())->strExeFile, L"tallyvane_platform_tests.exe");
    ASSERT_NE(find(child.Pid()), entries.end());
    EXPECT_EQ(find(child.Pid())->strExeFile, L"tv_waiting_child.exe");
    // A nonzero start time is what makes the comparison with Identify below meaningful.
    EXPECT_NE(find(child.Pid())->qwStartTime, 0u);

    // One process looked at alone names it as the snapshot does.
    const auto list = CreateToolhelpProcessList();
    ProcessListEntry alone;
    // Identify fills one entry for a single pid, and its name and start time must equal the
    // snapshot's.
    ASSERT_TRUE(list->Identify(child.Pid(), alone));
    EXPECT_EQ(alone.strExeFile, L"tv_waiting_child.exe");
    EXPECT_EQ(alone.qwStartTime, find(child.Pid())->qwStartTime);
    ::TerminateProcess(child.Handle(), 1);
    ::WaitForSingleObject(child.Handle(), 5000);
    // Once the child is terminated and waited for, its pid no longer identifies a process.
    EXPECT_FALSE(list->Identify(child.Pid(), alone));
}

TEST(WindowsProcesses, AChildIsOpenedCheckedAndEndedThroughItsHandle) {
    test::Child child(L"\"" + ChildPath() + L"\" 60");
    ASSERT_TRUE(child.Started());
    const auto control = CreateHandleProcessControl();
    EXPECT_EQ(control->OwnProcessId(), ::GetCurrentProcessId());
    // Pid 0 and a pid no process has both give nullptr.
    EXPECT_EQ(control->Open(0), nullptr);
    EXPECT_EQ(control->Open(0xFFFFFFF0u), nullptr);  // no such process

    const auto opened = control->Open(child.Pid());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->ExecutableName(), L"tv_waiting_child.exe");
    EXPECT_FALSE(opened->HasExited());
    EXPECT_FALSE(opened->WaitForExit(10));
    ASSERT_TRUE(opened->Terminate());
    EXPECT_TRUE(opened->WaitForExit(5000));
    EXPECT_TRUE(opened->HasExited());
    // After exit the name comes back empty, so a dead process cannot be confirmed by its
    // executable.
    EXPECT_EQ(opened->ExecutableName(), L"");
}

TEST(WindowsProcesses, EndingFollowsTheCoresRules) {
    const auto control = CreateHandleProcessControl();
    const Localizer localizer;
    // Always confirms, so only the core's own checks decide the outcome.
    const auto yes = [](const std::wstring&) { return true; };

    test::Child child(L"\"" + ChildPath() + L"\" 60");
    ASSERT_TRUE(child.Started());
    // A row that names another executable: not this process, not ended.
    EXPECT_EQ(EndProcess(*control, child.Pid(), L"explorer.exe", localizer, yes),
              EndProcessOutcome::kNotOpened);
    // A zero-timeout wait returning WAIT_TIMEOUT shows the child still runs after the refused
    // call.
    EXPECT_EQ(::WaitForSingleObject(child.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(EndProcess(*control, child.Pid(), L"tv_waiting_child.exe", localizer, yes),
              EndProcessOutcome::kEnded);
    // WAIT_OBJECT_0 shows the process is already gone when EndProcess returns kEnded.
    EXPECT_EQ(::WaitForSingleObject(child.Handle(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // This process is refused even with its right executable name and a confirming callback.
    EXPECT_EQ(EndProcess(*control, ::GetCurrentProcessId(), L"tallyvane_platform_tests.exe",
                         localizer, yes),
              EndProcessOutcome::kOwnProcess);
}

}  // namespace
}  // namespace tv::windows_os
