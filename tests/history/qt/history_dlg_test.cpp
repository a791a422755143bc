// The usage history window on Qt's offscreen platform, over a real history
// file: the month's days in the chart, its executables in the list, a day
// picked in the chart, another month chosen, the month's use against the
// plan's limit, and why nothing is recorded when so.
#include "history/qt/history_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <atomic>
#include <filesystem>

#include "base/wide_text.h"
#include "controls/qt/sort_list_ctrl.h"
#include "history/qt/usage_chart.h"
#include "support/fake_host.h"
#include "support/qt_events.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

std::int64_t Utc(int y, unsigned m, unsigned d, int hour = 12) {
    using namespace std::chrono;
    return sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count() * 86400 +
           hour * 3600;
}

constexpr std::uint64_t kMB = 1000000;

class HistoryWindowTest : public ::testing::Test {
  protected:
    HistoryWindowTest() {
        host_.homeDir = home_.WideDir();
        // April 28th to May 20th: each day d of a month down d*100 MB, up d*10 MB;
        // firefox-esr most of it, apt some, and some without an owner.
        HistoryOpenResult opened =
            OpenHistoryStore(home_.WideDir() + kHistoryFileName, HistoryAccess::kRecord);
        EXPECT_TRUE(opened.store) << ToUtf8(opened.error.detail);
        for (std::int64_t t = Utc(2024, 4, 28); t <= Utc(2024, 5, 20); t += 86400) {
            const auto d =
                static_cast<std::uint64_t>(static_cast<unsigned>(LocalDateAt(t, host_.zone).day()));
            HistoryBatch batch;
            batch.internet[{t, "eth0", kFamilyIpv4}] = {d * 100 * kMB, d * 10 * kMB};
            batch.executables[{t, "firefox-esr"}] = {d * 80 * kMB, d * 5 * kMB};
            batch.executables[{t, "apt"}] = {d * 15 * kMB, d * 4 * kMB};
            batch.executables[{t, "[no owner/unattributed]"}] = {d * 5 * kMB, d * kMB};
            batch.latest = t;
            EXPECT_TRUE(opened.store->Write(batch).ok());
        }
    }

    std::unique_ptr<HistoryKeeper> MakeKeeper(std::uint64_t limit = 10000 * kMB) {
        HistoryOptions options;
        options.folder = home_.WideDir();
        options.monthlyLimitBytes = limit;
        options.writeInterval = std::chrono::hours(1);
        auto keeper = std::make_unique<HistoryKeeper>(host_, options, OpenHistoryStore,
                                                      [this] { return now_.load(); });
        keeper->Start();
        keeper->WriteNow();  // opened, and the month's use read
        return keeper;
    }

    // The window, shown, once it shows what it asked for.
    std::unique_ptr<HistoryDlg> Show(HistoryKeeper& keeper, const Localizer& localizer) {
        auto dlg = std::make_unique<HistoryDlg>(keeper, localizer, nullptr);
        EXPECT_TRUE(dlg->Create());
        bool shown = false;
        QObject::connect(dlg.get(), &HistoryDlg::viewShown, [&shown] { shown = true; });
        dlg->show();
        EXPECT_TRUE(test::ProcessEventsUntil([&] { return shown; }));
        return dlg;
    }

    // Waits for the answer to what the window just asked.
    static bool NextView(HistoryDlg& dlg, const std::function<void()>& ask) {
        bool shown = false;
        const auto connection =
            QObject::connect(&dlg, &HistoryDlg::viewShown, [&shown] { shown = true; });
        ask();
        const bool ok = test::ProcessEventsUntil([&] { return shown; });
        QObject::disconnect(connection);
        return ok;
    }

    static void Click(CUsageChart& chart, int day) {
        const UsageChartLayout layout = chart.Layout();
        const QPointF at(layout.bars[static_cast<std::size_t>(day)].left + 1, layout.Bottom() - 1);
        QMouseEvent press(QEvent::MouseButtonPress, at, chart.mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&chart, &press);
    }

    test::TempDir home_;
    test::FakeHost host_;
    std::atomic<std::int64_t> now_{Utc(2024, 5, 20, 18)};
    // The windows keep a reference to their localizer: it outlives them.
    const Localizer english_;
    const Localizer chinese_{DisplayLanguage::kChinese};
};

TEST_F(HistoryWindowTest, ShowsTheMonthsDaysItsExecutablesAndItsUseAgainstTheLimit) {
    now_ = Utc(2024, 5, 22, 18);  // a Wednesday, this week's Monday the last day kept
    auto keeper = MakeKeeper();
    auto dlg = Show(*keeper, english_);
    const HistoryMonthView& shown = dlg->Shown();
    ASSERT_TRUE(shown.error.ok()) << ToUtf8(shown.error.detail);
    ASSERT_EQ(shown.days.size(), 31u);
    EXPECT_EQ(shown.days[0], (HistoryBytes{100 * kMB, 10 * kMB}));
    EXPECT_EQ(shown.days[19], (HistoryBytes{2000 * kMB, 200 * kMB}));
    EXPECT_TRUE(shown.days[20].Empty());
    // May 1st to 20th: 210 x 110 MB.
    EXPECT_EQ(dlg->StatusText(),
              "This month: 23.100GB / 10.000GB (231%)\nToday: 0Bytes   This week: 2.200GB");
    EXPECT_EQ(dlg->ListCaption(), "Executables: 2024-05");
    ASSERT_EQ(dlg->Months()->count(), 2);
    EXPECT_EQ(dlg->Months()->itemText(0), "2024-05");
    EXPECT_EQ(dlg->Months()->itemText(1), "2024-04");
    EXPECT_EQ(dlg->Months()->currentIndex(), 0);
    // The busiest first, the traffic without an owner under its own name.
    CSortListCtrl& list = *dlg->List();
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.RowTexts(0),
              (std::vector<std::wstring>{L"firefox-esr", L"16.800GB", L"1.050GB", L"17.850GB"}));
    EXPECT_EQ(list.RowTexts(1)[0], L"apt");
    EXPECT_EQ(list.RowTexts(2)[0], L"[no owner/unattributed]");
    // The chart: 31 days, the 20th the highest, the limit below the total.
    const UsageChartLayout chart = dlg->Chart()->Layout();
    ASSERT_EQ(chart.bars.size(), 31u);
    EXPECT_EQ(chart.dayScale, 2000 * kMB);
    EXPECT_EQ(chart.bars[19].downTop, chart.plotTop);
    ASSERT_TRUE(chart.limitY);
    EXPECT_GT(*chart.limitY, chart.totalY[19]);
}

TEST_F(HistoryWindowTest, ADayPickedInTheChartShowsThatDaysExecutables) {
    auto keeper = MakeKeeper();
    auto dlg = Show(*keeper, english_);
    ASSERT_TRUE(NextView(*dlg, [&] { Click(*dlg->Chart(), 4); }));
    EXPECT_EQ(dlg->ListCaption(), "Executables: 2024-05-05");
    EXPECT_EQ(dlg->Chart()->SelectedDay(), 4);
    EXPECT_EQ(dlg->List()->RowTexts(0),
              (std::vector<std::wstring>{L"firefox-esr", L"400.000MB", L"25.000MB", L"425.000MB"}));
    const auto* wholeMonth = dlg->findChild<QPushButton*>("control1005");
    ASSERT_NE(wholeMonth, nullptr);
    EXPECT_TRUE(wholeMonth->isEnabled());
    // The same day again: the whole month.
    ASSERT_TRUE(NextView(*dlg, [&] { Click(*dlg->Chart(), 4); }));
    EXPECT_EQ(dlg->ListCaption(), "Executables: 2024-05");
    EXPECT_EQ(dlg->Chart()->SelectedDay(), -1);
    EXPECT_FALSE(wholeMonth->isEnabled());
}

TEST_F(HistoryWindowTest, AnotherMonthChosenShowsThatMonth) {
    auto keeper = MakeKeeper();
    auto dlg = Show(*keeper, english_);
    ASSERT_TRUE(NextView(*dlg, [&] { dlg->Months()->setCurrentIndex(1); }));
    EXPECT_EQ(dlg->Shown().month, LocalDateAt(Utc(2024, 4, 1), host_.zone));
    ASSERT_EQ(dlg->Shown().days.size(), 30u);
    EXPECT_EQ(dlg->Shown().days[27], (HistoryBytes{2800 * kMB, 280 * kMB}));
    EXPECT_TRUE(dlg->Shown().days[26].Empty());
    EXPECT_EQ(dlg->ListCaption(), "Executables: 2024-04");
    EXPECT_EQ(dlg->Months()->currentIndex(), 1);
    // The month's use shown stays the current month's (today a Monday).
    EXPECT_EQ(dlg->StatusText(),
              "This month: 23.100GB / 10.000GB (231%)\nToday: 2.200GB   This week: 2.200GB");
}

TEST_F(HistoryWindowTest, SaysWhyNothingIsRecorded) {
    auto recording = MakeKeeper();
    auto other = MakeKeeper(0);  // the folder's lock is the first one's
    auto dlg = Show(*other, chinese_);
    // What the other meter recorded is shown all the same.
    EXPECT_EQ(dlg->Shown().days[0], (HistoryBytes{100 * kMB, 10 * kMB}));
    EXPECT_EQ(dlg->StatusText(),
              QString::fromStdWString(L"本月: 23.100GB\n"
                                      L"今天: 2.200GB   本周: 2.200GB\n"
                                      L"另一个互联网流量表正在记录流量使用历史；本流量表不记录。"));
    EXPECT_EQ(dlg->windowTitle(), QString::fromStdWString(L"流量使用历史"));

    // A file that is not a database: the window says so, and shows nothing.
    test::TempDir other_home;
    other_home.WriteFile("history.sqlite", std::string(4096, 'x'));
    host_.homeDir = other_home.WideDir();
    HistoryOptions options;
    options.folder = other_home.WideDir();
    HistoryKeeper broken(host_, options, OpenHistoryStore, [this] { return now_.load(); });
    broken.Start();
    broken.WriteNow();
    auto brokenDlg = Show(broken, Localizer());
    EXPECT_TRUE(brokenDlg->StatusText().endsWith(
        "The usage history file is not a database, or is damaged: it is left as it is, and "
        "nothing is recorded."))
        << brokenDlg->StatusText().toStdString();
    EXPECT_EQ(brokenDlg->List()->RowCount(), 0);
}

// Pictures of the window in both languages, for a look at it and the README.
TEST_F(HistoryWindowTest, WritesPicturesOfTheWindow) {
    const std::filesystem::path dir = TALLYVANE_PICTURE_DIR;
    std::filesystem::create_directories(dir);
    auto keeper = MakeKeeper(30000 * kMB);
    for (const auto& [language, name] : {std::pair{DisplayLanguage::kEnglish, "history-en.png"},
                                         {DisplayLanguage::kChinese, "history-cn.png"}}) {
        const Localizer localizer(language);
        auto dlg = Show(*keeper, localizer);
        ASSERT_TRUE(NextView(*dlg, [&] { Click(*dlg->Chart(), 13); }));
        const QImage picture = dlg->grab().toImage();
        EXPECT_TRUE(picture.save(QString::fromStdString((dir / name).string()))) << name;
    }
}

}  // namespace
}  // namespace tv
