// The real program on a Wayland desktop (a headless weston): the meter opens
// and the program ends cleanly; and the meter window's menus work there.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/desktop_program.h"
#include "desktop/picture_checks.h"
#include "support/eventually.h"
#include "support/wayland_session.h"

namespace tv::test {
namespace {

using namespace std::chrono_literals;

class WaylandDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session_ = WaylandSession::Start();
        if (!session_ && !HasFailure()) {
            GTEST_SKIP() << WaylandSession::SkipReason();
        }
    }
    std::vector<std::string> Env(const std::vector<std::string>& more) const {
        return WithEnv(session_->ClientEnv(), more);
    }

    std::unique_ptr<WaylandSession> session_;
};

// The meter opens on the compositor's screen (its graph's grid and both
// swatches are there), and a termination request ends the program cleanly.
TEST_F(WaylandDesktopTest, TheMeterOpensAndTheProgramEndsCleanlyOnATerminationRequest) {
    ProgramDirs dirs;
    ProgramSettings settings;
    settings.logLevel = "1";  // debug: the log says what the program does
    dirs.Write(settings);
    auto program = StartProgram(TALLYVANE_GUI_PATH, {"DISPLAY"}, Env(dirs.Env()));
    ASSERT_TRUE(program);
    QImage screen;
    const auto meterShown = [&] {
        screen = session_->Screenshot();
        return CountPixels(screen, screen.rect(), Near(kGrid, 0)) > 1000 &&
               CountPixels(screen, screen.rect(), Near(kDown, 0)) >= 16 &&
               CountPixels(screen, screen.rect(), Near(kUp, 0)) >= 16;
    };
    EXPECT_TRUE(Eventually(meterShown, 10s)) << "no meter on the screen\n" << session_->Log();
    SavePicture(screen, "desktop-wayland-en.png");
    // The log's first round is written a few seconds in: by then the program
    // got past its start into the meter.
    EXPECT_TRUE(
        Eventually([&] { return dirs.LogText().find(L"InitInstance") != std::wstring::npos; }, 10s))
        << "no log from the program";
    // What Wayland does not allow (placing the window, keeping it on top) is
    // said once.
    const std::wstring log = dirs.LogText();
    const std::wstring limits = L"Wayland: the compositor places the meter window";
    const std::size_t first = log.find(limits);
    EXPECT_NE(first, std::wstring::npos) << "the log does not say what Wayland forbids";
    EXPECT_EQ(log.find(limits, first + 1), std::wstring::npos) << "said more than once";
    ASSERT_TRUE(Alive(program->Pid())) << program->Wait(1000).errors;
    EXPECT_TRUE(session_->Running());

    const ProcessResult ended = EndProgram(*program);
    EXPECT_EQ(ended.signal, 0) << ended.errors;
    EXPECT_EQ(ended.exitCode, 0) << ended.errors;
    // The logger was stopped, not cut off.
    EXPECT_NE(dirs.LogText().find(L"Runnel logger has exited."), std::wstring::npos);
}

// The meter window's tests that drive its menus, the close box, the keys, a
// tick and its child windows, run on the Wayland platform instead of the
// offscreen one. (Not the one that places the window in the work area's
// corner: Wayland keeps window positions from clients.)
TEST_F(WaylandDesktopTest, TheMeterWindowsMenusWorkOnWayland) {
    const std::vector<std::string> tests = {
        "MeterWindowTest.MenusShowTheTableTextsInEnglishAndChinese",
        "MeterWindowTest.CloseHidesWhileTheMeterGoesOnAndExitEndsIt",
        "MeterWindowTest.EnterAndEscapeEndTheMeter",
        "MeterWindowTest.ShowSocketsMakesTheWindowOnceAndShowsItAgainAfterAClose",
        "MeterWindowTest.ExitClosesTheProcessWindowBeforeTheMeterEnds",
        "MeterWindowTest.ADoubleClickMakesAndShowsTheProcessWindowBeforeTheFirstTick",
        "MeterWindowTest.TickShowsSpeedsInLabelsTooltipGraphAndTray",
        "SocketsWindowTest.TheContextMenuRefreshesAndEndsProcesses",
    };
    std::string filter;
    for (const auto& t : tests) {
        filter += (filter.empty() ? "" : ":") + t;
    }
    auto run = ChildProcess::Start(
        {"env", "-u", "DISPLAY", TALLYVANE_GUI_TESTS_PATH, "--gtest_filter=" + filter},
        WithEnv(Env({}), SanitizerEnv()));
    ASSERT_TRUE(run);
    const ProcessResult result = run->Wait(120000);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors << session_->Log();
    // Each of them ran and passed: a filter that matches nothing passes too.
    for (const auto& t : tests) {
        EXPECT_NE(result.output.find("[       OK ] " + t), std::string::npos)
            << t << " did not pass\n"
            << result.output;
    }
}

}  // namespace
}  // namespace tv::test
