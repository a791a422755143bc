// Ending a process: what is opened, checked, asked and terminated.
#include "process/end_process.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// This is the state the fakes read and write: the one process that exists, how ending it behaves,
// and the counters checked afterwards.
struct World {
    std::uint32_t pid = 0;  // the process that exists; 0 none
    std::wstring name;      // its executable now
    bool terminateFails = false;
    bool exited = false;  // ended, not yet collected by its parent
    bool runsOn = false;  // told to end, it does not
    // This goes up on every Open call, even for a pid that does not match. A case that expects 0
    // therefore proves EndProcess returned before opening anything.
    int opens = 0;
    int terminated = 0;
};

class FakeProcess : public OpenedProcess {
  public:
    explicit FakeProcess(World& world) : world_(world) {}
    std::wstring ExecutableName() override { return world_.name; }
    bool HasExited() override { return world_.exited; }
    bool Terminate() override {
        if (world_.terminateFails) {
            return false;
        }
        ++world_.terminated;
        return true;
    }
    // Exit is reported only after a successful Terminate and while runsOn is unset. The timeout is
    // ignored, so kDidNotEnd depends on runsOn alone.
    bool WaitForExit(int) override { return world_.terminated > 0 && !world_.runsOn; }

  private:
    World& world_;
};

class FakeControl : public ProcessControl {
  public:
    explicit FakeControl(World& world) : world_(world) {}
    // Any pid other than world.pid gets null. That is how the "gone" case, whose World holds pid
    // 0, reaches kNotOpened.
    std::unique_ptr<OpenedProcess> Open(std::uint32_t pid) override {
        ++world_.opens;
        if (pid != world_.pid) {
            return nullptr;
        }
        return std::make_unique<FakeProcess>(world_);
    }
    // Pid 7 counts as this program, so a row with pid 7 must give kOwnProcess with no Open call at
    // all.
    std::uint32_t OwnProcessId() override { return 7; }

  private:
    World& world_;
};

TEST(EndProcessTest, Outcomes) {
    struct Case {
        const char* what;
        std::uint32_t rowPid;
        std::wstring rowName;
        // This is filled in field order as {pid, name, terminateFails, exited, runsOn}, and
        // omitted fields keep their defaults.
        World world;
        bool answer;
        EndProcessOutcome outcome;
        int opens;
        int terminated;
    };
    const Case cases[] = {
        {"confirmed", 42, L"sleep", {42, L"sleep"}, true, EndProcessOutcome::kEnded, 1, 1},
        {"cancelled", 42, L"sleep", {42, L"sleep"}, false, EndProcessOutcome::kCancelled, 1, 0},
        {"gone", 42, L"sleep", {0, L""}, true, EndProcessOutcome::kNotOpened, 1, 0},
        {"id reused", 42, L"sleep", {42, L"sshd"}, true, EndProcessOutcome::kNotOpened, 1, 0},
        {"pid 0", 0, L"", {0, L""}, true, EndProcessOutcome::kNotOpened, 0, 0},
        {"no name", 42, L"", {42, L"sleep"}, true, EndProcessOutcome::kNotOpened, 0, 0},
        {"terminate fails",
         42,
         L"sleep",
         {42, L"sleep", true},
         true,
         EndProcessOutcome::kTerminateFailed,
         1,
         0},
        {"already exited",
         42,
         L"sleep",
         {42, L"sleep", false, true},
         true,
         EndProcessOutcome::kAlreadyExited,
         1,
         0},
        {"this program",
         7,
         L"tallyvane-cli",
         {7, L"tallyvane-cli"},
         true,
         EndProcessOutcome::kOwnProcess,
         0,
         0},
        // Delivered is not ended: a process that runs on is said to.
        {"runs on",
         42,
         L"sleep",
         {42, L"sleep", false, false, true},
         true,
         EndProcessOutcome::kDidNotEnd,
         1,
         1},
    };
    for (const Case& c : cases) {
        // The World is copied because cases is const and the fakes change it through references.
        // Each case also starts from zero counters.
        World world = c.world;
        FakeControl control(world);
        int asked = 0;
        std::wstring question;
        // The callback stands in for the confirmation prompt. It counts the questions, keeps the
        // last text and returns the case's answer.
        const auto outcome =
            EndProcess(control, c.rowPid, c.rowName, Localizer(), [&](const std::wstring& q) {
                ++asked;
                question = q;
                return c.answer;
            });
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(world.opens, c.opens) << c.what;
        EXPECT_EQ(world.terminated, c.terminated) << c.what;
        // Only a checked, running process is asked about.
        const bool checked = c.outcome != EndProcessOutcome::kNotOpened &&
                             c.outcome != EndProcessOutcome::kAlreadyExited &&
                             c.outcome != EndProcessOutcome::kOwnProcess;
        EXPECT_EQ(asked, checked ? 1 : 0) << c.what;
        if (checked) {
            // Every checked case uses the row name sleep, so a single expected question covers
            // them all.
            EXPECT_EQ(question, L"Are you sure to kill the process:\"sleep\"?") << c.what;
        }
    }
}

TEST(EndProcessTest, TextsAndNamesWithPercentSigns) {
    // Names containing %s or %n come out unchanged, so the name is inserted as plain text and not
    // used as a format.
    EXPECT_EQ(EndProcessQuestion(Localizer(), L"a%sb%n"),
              L"Are you sure to kill the process:\"a%sb%n\"?");
    EXPECT_EQ(EndProcessQuestion(Localizer(DisplayLanguage::kChinese), L"a%sb"),
              L"请确认要终止这个\"a%sb\"进程？");
    EXPECT_EQ(EndProcessFailureText(Localizer(), EndProcessOutcome::kNotOpened),
              L"Maybe the process was exited.");
    EXPECT_EQ(EndProcessFailureText(Localizer(), EndProcessOutcome::kTerminateFailed),
              L"Kill process failed.Maybe the process was exited.");
    // A cancelled end is no failure, so its text is empty.
    EXPECT_EQ(EndProcessFailureText(Localizer(), EndProcessOutcome::kCancelled), L"");
    EXPECT_EQ(
        EndProcessFailureText(Localizer(DisplayLanguage::kChinese), EndProcessOutcome::kDidNotEnd),
        L"进程仍在运行：它没有按要求结束。");
}

}  // namespace
}  // namespace tv
