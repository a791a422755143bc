// The meter window hands each tick to the usage history, shows the month's
// use against the plan's limit in its tooltip, gives one tray notice at 80 %
// and one at 100 % of it, and opens the history window from its menus.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSettings>
#include <atomic>

#include "base/config.h"
#include "controls/qt/qt_text.h"
#include "history/qt/history_dlg.h"
#include "meter/qt/tallyvane_dlg.h"
#include "meter/window_rules.h"
#include "support/fake_platform.h"
#include "support/qt_events.h"
#include "support/stepped_meter_window.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// Fixture: a meter window fed by a HistoryKeeper whose files live in a temporary home, with a
// 10000-byte monthly limit and a clock the test controls through now_.
class MeterWindowHistory : public ::testing::Test {
  protected:
    MeterWindowHistory()
        : profile_(QString::fromStdWString(home_.WideDir() + L"profile.ini"),
                   QSettings::IniFormat) {
        platform_.host.homeDir = home_.WideDir();
        HistoryOptions options;
        options.folder = home_.WideDir();
        // A round limit keeps the percentages plain: 6000 bytes counted is 60 %, 8000 is 80 %,
        // 10000 is the limit.
        options.monthlyLimitBytes = 10000;
        options.writeInterval = std::chrono::hours(1);
        // The clock callback reads now_, so the keeper's time is whatever the test stores there.
        keeper_ = std::make_unique<HistoryKeeper>(platform_.host, options, OpenHistoryStore,
                                                  [this] { return now_.load(); });
        keeper_->Start();
        // The window gets only a raw pointer. keeper_ is declared before dlg_, so dlg_ is
        // destroyed first and never outlives the keeper it points at.
        dlg_.SetHistory(keeper_.get());
    }

    bool Tick(std::uint64_t down, std::uint64_t up) {
        return test::StepMeterWindow(platform_, dlg_, down, up);
    }

    const TallyvaneConfig config_ = test::SteppedMeterConfig();
    const Localizer localizer_;
    test::FakePlatform platform_;
    test::TempDir home_;
    QSettings profile_;
    std::atomic<std::int64_t> now_{1715342400};  // 2024-05-10 12:00 UTC
    std::unique_ptr<HistoryKeeper> keeper_;
    CTallyvaneDlg dlg_{platform_, config_, localizer_, profile_};
};

// The ticks add 6000, 2000, 1000 and 1500 bytes. At 6000 (60 %) there is no notice. At 8000 the 80
// % notice comes. At 9000 that same notice stays. At 10500 the limit notice replaces it.
TEST_F(MeterWindowHistory, TheMonthsUseIsInTheTooltipAndItsLimitNoticedOnceAt80And100Percent) {
    ASSERT_TRUE(dlg_.Create());
    ASSERT_TRUE(dlg_.Engine().WaitUntilReady().ok());
    ASSERT_TRUE(Tick(5000, 1000));
    EXPECT_EQ(dlg_.TooltipText(),
              L"Down speed:5.000KB/S\nUp speed:1.000KB/S\n"
              L"This month: 6.000KB / 10.000KB (60%)");
    EXPECT_EQ(dlg_.LastLimitNotice(), L"");
    ASSERT_TRUE(Tick(2000, 0));
    EXPECT_EQ(dlg_.LastLimitNotice(),
              L"This month's Internet use has reached 80% of the limit: 8.000KB / 10.000KB");
    ASSERT_TRUE(Tick(1000, 0));
    EXPECT_EQ(dlg_.LastLimitNotice(),
              L"This month's Internet use has reached 80% of the limit: 8.000KB / 10.000KB");
    ASSERT_TRUE(Tick(1500, 0));
    EXPECT_EQ(dlg_.LastLimitNotice(),
              L"This month's Internet use has reached the limit: 10.500KB / 10.000KB");
    EXPECT_EQ(ToQString(dlg_.TooltipText()), dlg_.TrayIcon()->toolTip());
    // What the window counted is what the history keeps.
    keeper_->WriteNow();
    EXPECT_EQ(keeper_->Status().monthBytes, 10500u);
}

TEST_F(MeterWindowHistory, BothMenusOpenTheHistoryWindow) {
    ASSERT_TRUE(dlg_.Create());
    ASSERT_TRUE(dlg_.Engine().WaitUntilReady().ok());
    EXPECT_EQ(dlg_.HistoryWindow(), nullptr);
    // Each window is hidden after its check, so the second command has to make it visible again.
    for (int command : {ID_TRAY_SHOW_HISTORY, ID_POPUP_SHOW_HISTORY}) {
        ASSERT_TRUE(dlg_.OnCommand(command));
        HistoryDlg* window = dlg_.HistoryWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), "Usage history");
        window->hide();
    }
}

}  // namespace
}  // namespace tv
