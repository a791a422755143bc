#include "meter/qt/tallyvane_dlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/config.h"
#include "base/wide_text.h"
#include "controls/qt/qt_text.h"
#include "controls/qt/sort_list_ctrl.h"
#include "meter/label_strip.h"
#include "meter/qt/about_dlg.h"
#include "meter/window_rules.h"
#include "support/fake_platform.h"
#include "support/ipv4_packet.h"
#include "support/netns.h"
#include "support/platform_over_fake.h"
#include "support/qt_events.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

constexpr int kNoTimedTicks = 3600000;

class MeterWindowTest : public ::testing::Test {
  protected:
    MeterWindowTest() { platform_.host.homeDir = home_.WideDir(); }

    // A meter window over scripted packets (or a refused capture),
    // initialised, with capture set up; settings from the given config.ini.
    std::unique_ptr<CTallyvaneDlg> MakeMeter(CaptureStatus refusal = {},
                                             const std::string& ini = "",
                                             DisplayLanguage language = DisplayLanguage::kEnglish) {
        platform_.script->refusal = refusal;
        home_.WriteFile("config.ini", ini);
        config_ = GetConfig(platform_.host.homeDir, L"/opt/tallyvane/tallyvane");
        if (ini.find("Interval") == std::string::npos) {
            // The test ticks the meter itself: no timed tick comes between.
            config_.m_iInterval = kNoTimedTicks;
        }
        localizer_ = Localizer(language);
        auto dlg = std::make_unique<CTallyvaneDlg>(platform_, config_, localizer_, profile_);
        EXPECT_TRUE(dlg->Create());
        dlg->Engine().WaitUntilReady();
        return dlg;
    }
    // One tick after `ms` milliseconds in which the given bytes were captured.
    void Tick(CTallyvaneDlg& dlg, std::uint32_t ms, std::uint64_t down, std::uint64_t up) {
        platform_.script->AddInternetBytes(down, up);
        if (platform_.script->refusal.ok()) {  // a refused capture counts nothing
            EXPECT_TRUE(platform_.script->WaitUntilCounted());
        }
        platform_.host.tick += ms;
        dlg.SampleTick();
    }
    static QString LabelText(CTallyvaneDlg& dlg, int id) {
        return qobject_cast<QLabel*>(dlg.GetDlgItem(id))->text();
    }
    static QStringList MenuTexts(const QMenu& menu) {
        QStringList texts;
        for (const QAction* action : menu.actions()) {
            texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
        }
        return texts;
    }

    test::TempDir home_;
    QSettings profile_{QString::fromStdWString(home_.WideDir() + L"profile.ini"),
                       QSettings::IniFormat};
    test::FakePlatform platform_;
    TallyvaneConfig config_;
    Localizer localizer_;
};

TEST_F(MeterWindowTest, LayoutKeepsTheStripAtItsCornersAndTheGraphAboveIt) {
    auto dlg = MakeMeter();
    const QSize initial = dlg->size();
    EXPECT_EQ(dlg->minimumSize(), initial);
    // Template 102 in dialog units, turned into pixels with the font's base
    // units; wider only by what the label texts need in this font.
    const DialogBaseUnits base = dlg->BaseUnits();
    EXPECT_GT(base.x, 0);
    EXPECT_GE(initial.width(), DialogUnitsToPixelsX(265, base));
    EXPECT_EQ(initial.height(), DialogUnitsToPixelsY(113, base));
    EXPECT_EQ(dlg->GetDlgItem(1004)->geometry().topLeft(),
              QPoint(DialogUnitsToPixelsX(3, base), DialogUnitsToPixelsY(103, base)));
    EXPECT_EQ(dlg->GetDlgItem(1002)->y(), DialogUnitsToPixelsY(103, base));
    EXPECT_EQ(dlg->Graph().geometry(), QRect(0, 0, initial.width(), initial.height() - 20));
    EXPECT_EQ(dlg->Graph().Model().Capacity(), -1);   // computed by the first paint
    EXPECT_EQ(dlg->GetDlgItem(1021), &dlg->Graph());  // in place of its placeholder
    EXPECT_EQ(LabelText(*dlg, 1002), "0KB/S");
    EXPECT_EQ(LabelText(*dlg, 1003), "0KB/S");

    // Distances of the strip's controls from their bottom corners.
    auto distances = [&dlg] {
        std::vector<std::pair<int, int>> out;
        for (int id : {1004, 1006, 1002}) {
            const QRect r = dlg->GetDlgItem(id)->geometry();
            out.emplace_back(r.left(), dlg->height() - r.top());
        }
        for (int id : {1005, 1035, 1003}) {
            const QRect r = dlg->GetDlgItem(id)->geometry();
            out.emplace_back(dlg->width() - r.left(), dlg->height() - r.top());
        }
        return out;
    };
    const auto before = distances();
    const QSize sizeBefore = dlg->GetDlgItem(1003)->size();
    dlg->resize(initial.width() + 150, initial.height() + 80);
    EXPECT_EQ(distances(), before);
    EXPECT_EQ(dlg->GetDlgItem(1003)->size(), sizeBefore);
    EXPECT_EQ(dlg->Graph().geometry(),
              QRect(0, 0, initial.width() + 150, initial.height() + 80 - 20));

    dlg->resize(50, 30);  // cannot become smaller than the initial size
    EXPECT_EQ(dlg->size(), initial);
}

// Every text a label can show fits it whole in the fonts at hand, in both
// languages; the strip keeps its order. The test runs again at scale 2.
TEST_F(MeterWindowTest, LabelsShowEveryTextWholeInBothLanguages) {
    for (DisplayLanguage language : {DisplayLanguage::kEnglish, DisplayLanguage::kChinese}) {
        auto dlg = MakeMeter({}, "", language);
        SCOPED_TRACE(ToQString(localizer_.Localize(L"Down Speed")).toStdString());
        const std::vector<std::wstring> speeds = WidestSpeedTexts();
        const std::vector<std::pair<int, std::vector<std::wstring>>> labels = {
            {1006, {localizer_.Localize(L"Down Speed")}},
            {1035, {localizer_.Localize(L"Up Speed")}},
            {1002, speeds},
            {1003, speeds},
        };
        for (const auto& [id, texts] : labels) {
            auto* label = qobject_cast<QLabel*>(dlg->GetDlgItem(id));
            ASSERT_NE(label, nullptr);
            const QFontMetricsF metrics(label->font());
            for (const std::wstring& text : texts) {
                EXPECT_GE(label->contentsRect().width(),
                          std::ceil(metrics.horizontalAdvance(ToQString(text))))
                    << id << " " << ToQString(text).toStdString();
            }
            EXPECT_GE(label->height(), static_cast<int>(std::floor(metrics.height())));
        }
        // Left to right without overlapping, inside the window.
        int right = 0;
        for (int id : {1004, 1006, 1002, 1005, 1035, 1003}) {
            const QRect r = dlg->GetDlgItem(id)->geometry();
            EXPECT_GE(r.left(), right) << id;
            right = r.right() + 1;
        }
        EXPECT_LE(right, dlg->width());
    }
}

TEST_F(MeterWindowTest, LabelsShowEveryTextWholeAtScaleTwo) {
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == "2") {
        GTEST_SKIP() << "already at scale 2";
    }
    const test::ProcessResult result = test::RunCommand(
        {"env", "QT_SCALE_FACTOR=2", std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=MeterWindowTest.LabelsShowEveryTextWholeInBothLanguages"},
        60000);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

TEST_F(MeterWindowTest, TickShowsSpeedsInLabelsTooltipGraphAndTray) {
    auto dlg = MakeMeter();
    const QImage firstIcon = dlg->TrayIcon()->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(dlg->TrayIcon()->toolTip(), "Tallyvane");

    Tick(*dlg, 1000, 1500, 300);
    EXPECT_EQ(LabelText(*dlg, 1002), "1.500KB/S");
    EXPECT_EQ(LabelText(*dlg, 1003), "300B/S");
    EXPECT_EQ(dlg->TooltipText(), L"Down speed:1.500KB/S\nUp speed:300B/S");
    EXPECT_EQ(dlg->TrayIcon()->toolTip(), "Down speed:1.500KB/S\nUp speed:300B/S");
    const PushGraphModel& model = dlg->Graph().Model();
    EXPECT_EQ(model.RangeMaximum(), 2000);
    EXPECT_EQ(dlg->Graph().TopLabel(), L"2KB/S");
    // Two appends a tick pad each other.
    EXPECT_EQ(model.Series()[0].samples, (std::vector<std::int32_t>{1500, 1500}));
    EXPECT_EQ(model.Series()[1].samples, (std::vector<std::int32_t>{0, 300}));
    // The engine's scale rule holds what the graph holds.
    EXPECT_EQ(dlg->Engine().StoredScale(), 1500);
    EXPECT_EQ(dlg->Graph().PeakSample(), 1500);

    // The tray icon is now the miniature: opaque, green line at its top row.
    const QImage& picture = dlg->TrayPicture();
    ASSERT_EQ(picture.size(), QSize(16, 16));
    EXPECT_FALSE(picture.hasAlphaChannel());
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(0, 255, 0));
    EXPECT_NE(dlg->TrayIcon()->icon().pixmap(16, 16).toImage(), firstIcon);

    // A quiet second: the scale stays while the burst is in the graph.
    Tick(*dlg, 1000, 0, 0);
    EXPECT_EQ(LabelText(*dlg, 1002), "0B/S");
    EXPECT_EQ(model.RangeMaximum(), 2000);
    EXPECT_EQ(model.Series()[0].samples.size(), 4u);

    // 2500000 bytes a second: the labels and the scale step up.
    Tick(*dlg, 2000, 5000000, 10000);
    EXPECT_EQ(LabelText(*dlg, 1002), "2.500MB/S");
    EXPECT_EQ(LabelText(*dlg, 1003), "5.000KB/S");
    EXPECT_EQ(dlg->Graph().TopLabel(), L"5MB/S");
    EXPECT_EQ(model.RangeMaximum(), 5000000);
}

// Socket tables whose fetches wait at a gate until the test opens it (or a
// few seconds have passed): an owner look-up as slow as the test wants.
class GatedSocketTables final : public SocketTableSource {
  public:
    explicit GatedSocketTables(SocketTableSource& tables) : m_tables(tables) {}
    bool FacilityPresent() override { return m_tables.FacilityPresent(); }
    bool HasTcpTable() override { return m_tables.HasTcpTable(); }
    bool HasUdpTable() override { return m_tables.HasUdpTable(); }
    std::int32_t FetchTcpTable(std::vector<TcpTableRow>& rows) override {
        Pass();
        return m_tables.FetchTcpTable(rows);
    }
    std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) override {
        Pass();
        return m_tables.FetchUdpTable(rows);
    }
    std::int32_t ListTcpSockets(std::vector<TcpTableRow>& rows) override {
        Pass();
        return m_tables.ListTcpSockets(rows);
    }
    std::int32_t ListUdpSockets(std::vector<UdpTableRow>& rows) override {
        Pass();
        return m_tables.ListUdpSockets(rows);
    }
    void FindSocketHolders(SocketHolders& holders) override { m_tables.FindSocketHolders(holders); }
    bool StillHolds(std::uint64_t socketId, const SocketHolder& holder) override {
        return m_tables.StillHolds(socketId, holder);
    }
    void Close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void Open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // A fetch is waiting at the gate now.
    bool Waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    int Arrivals() {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

  private:
    void Pass() {
        std::unique_lock lock(m_mutex);
        ++m_arrivals;
        m_waiting = true;
        m_changed.wait_for(lock, std::chrono::seconds(4), [this] { return m_open; });
        m_waiting = false;
    }

    SocketTableSource& m_tables;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    bool m_waiting = false;
    int m_arrivals = 0;
};

// The engine ticks off the window's thread: while a timed tick waits for the
// socket tables to find the owner of a new flow, the window goes on handling
// its events, and the tick is shown once it is done.
TEST_F(MeterWindowTest, TheWindowAnswersWhileATickWaitsForTheOwnerLookUp) {
    test::PlatformOverFake platform;
    GatedSocketTables gate(platform.fake.tables);
    platform.tables = &gate;
    platform.fake.tables.AddUdp(40000, 101);  // where the scripted downloads arrive
    platform.fake.processes.Set(101, L"firefox-esr");
    TallyvaneConfig config;  // a timed tick every 1000 ms
    CTallyvaneDlg dlg(platform, config, localizer_, profile_);
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(dlg.Engine().WaitUntilReady().ok());
    dlg.SampleTick();  // the accounting starts after the first tick

    // A flow whose owner the next tick looks up in tables that are slow to come.
    gate.Close();
    platform.fake.script->AddInternetBytes(1500, 0);
    ASSERT_TRUE(platform.fake.script->WaitUntilCounted());
    platform.fake.host.tick += 1000;
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return gate.Arrivals() > 0; }, 5000));
    bool handled = false;
    bool handledWhileTheTickWaited = false;
    QTimer::singleShot(0, &dlg, [&] {
        handled = true;
        handledWhileTheTickWaited = gate.Waiting();
    });
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return handled; }, 5000));
    EXPECT_TRUE(handledWhileTheTickWaited);
    EXPECT_EQ(dlg.LastSnapshot().tick, 1u);  // not shown before it is done

    gate.Open();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return dlg.LastSnapshot().tick == 2; }));
    EXPECT_EQ(LabelText(dlg, 1002), "1.500KB/S");
    EXPECT_EQ(dlg.TrayIcon()->toolTip(), "Down speed:1.500KB/S\nUp speed:0B/S");
    ASSERT_EQ(dlg.LastSnapshot().processes.size(), 1u);
    EXPECT_EQ(dlg.LastSnapshot().processes[0].llRecvBytes, 1500);

    // A tick still waiting when the meter ends is waited for, and its
    // snapshot, delivered after the teardown, is not shown.
    const int arrivals = gate.Arrivals();
    gate.Close();
    test::Ipv4Fields closed;  // a download to a connection closed since
    closed.src = "203.0.113.5";
    closed.dst = "198.51.100.2";
    closed.dstPort = 5000;
    closed.totalLength = 700;
    platform.fake.script->Add(test::BuildIpv4(closed));
    ASSERT_TRUE(platform.fake.script->WaitUntilCounted());
    std::thread opener;
    QTimer poll;
    int polls = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (gate.Arrivals() > arrivals || ++polls > 1000) {
            poll.stop();
            opener = std::thread([&gate] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                gate.Open();
            });
            dlg.OnCommand(ID_TRAY_EXIT);
        }
    });
    poll.start(10);
    EXPECT_EQ(dlg.DoModal(), CTallyvaneDlg::IDCANCEL);
    opener.join();
    EXPECT_GT(gate.Arrivals(), arrivals);
    QApplication::processEvents();
    EXPECT_EQ(dlg.LastSnapshot().tick, 2u);
    EXPECT_EQ(dlg.ProcessWindow(), nullptr);  // deleted by the teardown, not made again
}

TEST_F(MeterWindowTest, MenusShowTheTableTextsInEnglishAndChinese) {
    struct Case {
        const char* language;
        QStringList tray, context;
        QString title, down, up;
    };
    const Case cases[] = {
        {"en",
         {"Show main Window", "Show proccess infomation", "Show sockets", "Usage history",
          "Start with the desktop", "Exit"},
         {"Show proccess infomation", "Show sockets", "Usage history", "Exit", "--",
          "About Tallyvane(&A)..."},
         "Tallyvane",
         "Down Speed",
         "Up Speed"},
        {"cn",
         {"显示主窗口", "显示进程互联网流量信息", "显示网络Socket信息", "流量使用历史",
          "随桌面启动", "退出"},
         {"显示进程互联网流量信息", "显示网络Socket信息", "流量使用历史", "退出", "--",
          "About Tallyvane(&A)..."},
         "互联网流量表",
         "下行速率",
         "上行速率"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        auto dlg = MakeMeter({}, "",
                             std::string(c.language) == "cn" ? DisplayLanguage::kChinese
                                                             : DisplayLanguage::kEnglish);
        ASSERT_NE(dlg->TrayMenu(), nullptr);
        EXPECT_EQ(MenuTexts(*dlg->TrayMenu()), c.tray);
        EXPECT_EQ(dlg->TrayIcon()->contextMenu(), dlg->TrayMenu());
        const auto context = dlg->BuildContextMenu();
        EXPECT_EQ(MenuTexts(*context), c.context);
        EXPECT_EQ(dlg->windowTitle(), c.title);
        EXPECT_EQ(LabelText(*dlg, 1006), c.down);
        EXPECT_EQ(LabelText(*dlg, 1035), c.up);
        EXPECT_EQ(dlg->TrayIcon()->toolTip(), c.title);
        // Each item carries its command number.
        std::vector<int> commands;
        for (const QAction* action : dlg->TrayMenu()->actions()) {
            commands.push_back(action->data().toInt());
        }
        EXPECT_EQ(commands, (std::vector<int>{32771, 32775, 32781, 32783, 32782, 32772}));
    }
}

TEST_F(MeterWindowTest, StartWithTheDesktopAsksTheSystemAndShowsItsRecord) {
    auto dlg = MakeMeter();
    QAction* item = nullptr;
    for (QAction* action : dlg->TrayMenu()->actions()) {
        if (action->data().toInt() == ID_TRAY_START_WITH_DESKTOP) {
            item = action;
        }
    }
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_TRUE(item->isEnabled());
    EXPECT_FALSE(item->isChecked());
    test::FakeAutostart& autostart = platform_.autostart;

    // Ticking it asks the system to start this program.
    item->trigger();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return autostart.enabled; }));
    EXPECT_TRUE(item->isChecked());

    // The item shows the record as it is when the menu opens, changed outside or not.
    autostart.enabled = false;
    emit dlg->TrayMenu()->aboutToShow();
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return autostart.enabled; }));
    EXPECT_TRUE(item->isChecked());

    // Unticking withdraws it.
    item->trigger();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !autostart.enabled; }));
    EXPECT_FALSE(item->isChecked());

    // A change the system refuses leaves the record, and the item, as they were.
    autostart.failure = L"access denied";
    const int changes = autostart.changes;
    item->trigger();  // ticks the item at once; the refusal unticks it
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !item->isChecked(); }));
    EXPECT_EQ(autostart.changes, changes);
    EXPECT_FALSE(autostart.enabled);
}

TEST_F(MeterWindowTest, WithoutAHomeStartWithTheDesktopIsShownOffAndDisabled) {
    platform_.autostart.available = false;
    auto dlg = MakeMeter();
    const QList<QAction*> actions = dlg->TrayMenu()->actions();
    const auto item = std::find_if(actions.begin(), actions.end(), [](const QAction* action) {
        return action->data().toInt() == ID_TRAY_START_WITH_DESKTOP;
    });
    ASSERT_NE(item, actions.end());
    EXPECT_FALSE((*item)->isEnabled());
    EXPECT_FALSE((*item)->isChecked());
}

TEST_F(MeterWindowTest, WithoutATrayHostCloseMinimisesInsteadOfHiding) {
    auto dlg = MakeMeter();
    dlg->SetTrayHostProbe([] { return false; });
    dlg->show();
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());  // still reachable from the task list
    EXPECT_TRUE(dlg->isMinimized());
    EXPECT_TRUE(dlg->Engine().CaptureRunning());
}

TEST_F(MeterWindowTest, TheWindowsTooltipAndTheAboutBoxSayWhatIsWatched) {
    auto dlg = MakeMeter();
    EXPECT_EQ(dlg->toolTip(), "");
    Tick(*dlg, 1000, 100, 100);
    const MeterSnapshot& snapshot = dlg->LastSnapshot();
    ASSERT_FALSE(snapshot.interfaceName.empty());
    const std::wstring expected =
        MonitoringText(snapshot.interfaceName, snapshot.address, snapshot.mask);
    EXPECT_EQ(dlg->MonitoringShown(), expected);
    EXPECT_EQ(dlg->toolTip(), ToQString(expected));
    // The About box says as well how the totals are counted (this platform
    // cannot count in its kernel: the capture does, and the box says why).
    const std::wstring about = dlg->AboutShown();
    EXPECT_EQ(about.rfind(expected + L"\nTraffic is captured with libpcap (", 0), 0u)
        << ToUtf8(about);
    EXPECT_NE(about.find(L"this system cannot count traffic in its kernel)"), std::wstring::npos)
        << ToUtf8(about);
    CAboutDlg box(L"/opt/tallyvane/", about);
    ASSERT_NE(box.MonitoringLabel(), nullptr);
    EXPECT_EQ(box.MonitoringLabel()->text(), ToQString(about));
    EXPECT_TRUE(box.rect().contains(box.MonitoringLabel()->geometry()));
}

// The meter stays on top and is seldom the active window: hovering over it
// shows its tooltip while another window is active.
TEST_F(MeterWindowTest, HoveringShowsTheTooltipWhileAnotherWindowIsActive) {
    auto dlg = MakeMeter();
    Tick(*dlg, 1000, 100, 100);
    ASSERT_FALSE(dlg->toolTip().isEmpty());
    dlg->show();
    QWidget other;
    other.setGeometry(0, 0, 120, 80);  // away from the meter's corner
    other.show();
    other.activateWindow();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return QApplication::activeWindow() == &other; }));
    ASSERT_FALSE(dlg->isActiveWindow());

    QCursor::setPos(other.mapToGlobal(QPoint(10, 10)));
    QCursor::setPos(dlg->Graph().mapToGlobal(dlg->Graph().rect().center()));
    EXPECT_TRUE(test::ProcessEventsUntil(
        [&] { return QToolTip::isVisible() && QToolTip::text() == dlg->toolTip(); }, 5000));
    QToolTip::hideText();
}

TEST_F(MeterWindowTest, CloseHidesWhileTheMeterGoesOnAndExitEndsIt) {
    auto dlg = MakeMeter();
    dlg->SetTrayHostProbe([] { return true; });
    int result = -1;
    bool hiddenButRunning = false;
    bool shownAgain = false;
    QTimer::singleShot(0, dlg.get(), [&] {
        dlg->close();
        hiddenButRunning =
            !dlg->isVisible() && dlg->TrayIcon() != nullptr && dlg->Engine().CaptureRunning();
        Tick(*dlg, 1000, 2000, 512);  // the tick goes on while hidden
        emit dlg->TrayIcon()->activated(QSystemTrayIcon::Trigger);
        shownAgain = dlg->isVisible();
        // Exit from the tray menu, as a user would choose it.
        dlg->TrayMenu()->actions().back()->trigger();
    });
    result = dlg->DoModal();
    EXPECT_TRUE(hiddenButRunning);
    EXPECT_TRUE(shownAgain);
    EXPECT_EQ(dlg->TooltipText(), L"Down speed:2.000KB/S\nUp speed:512B/S");
    EXPECT_EQ(result, CTallyvaneDlg::IDCANCEL);
    // The teardown removed the tray icon and ended the capture thread.
    EXPECT_EQ(dlg->TrayIcon(), nullptr);
    EXPECT_FALSE(dlg->Engine().CaptureRunning());
}

TEST_F(MeterWindowTest, EnterAndEscapeEndTheMeter) {
    for (auto [key, expected] : {std::pair{Qt::Key_Return, CTallyvaneDlg::IDOK},
                                 {Qt::Key_Enter, CTallyvaneDlg::IDOK},
                                 {Qt::Key_Escape, CTallyvaneDlg::IDCANCEL}}) {
        auto dlg = MakeMeter();
        QTimer::singleShot(0, dlg.get(), [&dlg, key = key] {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(dlg.get(), &press);
        });
        EXPECT_EQ(dlg->DoModal(), expected) << key;
        EXPECT_FALSE(dlg->Engine().CaptureRunning());
    }
}

TEST_F(MeterWindowTest, SettingsGiveOpacityStackingAndTheWorkAreaCorner) {
    struct Case {
        const char* ini;
        int alpha;
        bool topmost;
    };
    for (const Case& c :
         {Case{"", 200, true}, Case{"[Tallyvane]\nTranslucency=300\nAlwasyOnTop=0\n", 255, false},
          Case{"[Tallyvane]\nTranslucency=-5\nAlwasyOnTop=2\n", 0, false},
          Case{"[Tallyvane]\nTranslucency=255\nAlwasyOnTop=1\n", 255, true}}) {
        SCOPED_TRACE(c.ini);
        auto dlg = MakeMeter({}, c.ini);
        EXPECT_EQ(dlg->Translucency(), c.alpha);
        EXPECT_DOUBLE_EQ(dlg->windowOpacity(), c.alpha / 255.0);
        EXPECT_EQ(dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.topmost);
        // Placed again once shown, when the window's frame is known.
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(test::ProcessEventsUntil(
            [&] { return dlg->frameGeometry().bottomRight() == work.bottomRight(); }, 5000));
    }
}

TEST_F(MeterWindowTest, CaptureFailureIsShownOnceAndKeptInTheTooltip) {
    CaptureStatus refusal;
    refusal.error = CaptureError::NoPermission;
    refusal.reason = L"Capturing needs root or the capabilities cap_net_raw,cap_net_admin.";
    auto dlg = MakeMeter(refusal);
    Tick(*dlg, 1000, 0, 0);
    ASSERT_NE(dlg->CaptureFailureBox(), nullptr);
    QMessageBox* box = dlg->CaptureFailureBox();
    EXPECT_TRUE(box->text().contains("cap_net_raw"));
    const std::wstring expected =
        L"Down speed:0B/S\nUp speed:0B/S\n" + DescribeCaptureFailure(refusal);
    EXPECT_EQ(FromQString(dlg->TrayIcon()->toolTip()), expected);
    Tick(*dlg, 1000, 0, 0);
    EXPECT_EQ(dlg->CaptureFailureBox(), box);  // not shown again
    EXPECT_EQ(FromQString(dlg->TrayIcon()->toolTip()), expected);
}

TEST_F(MeterWindowTest, TheProcessWindowComesWithTheFirstTickAndShowsTheEnginesRows) {
    platform_.tables.AddUdp(40000, 101);  // where the scripted downloads arrive
    platform_.processes.Set(101, L"firefox-esr");
    auto dlg = MakeMeter();
    // Until the first tick there is no window and its commands do nothing.
    EXPECT_TRUE(dlg->OnCommand(ID_TRAY_SHOW_PROCESS));
    EXPECT_EQ(dlg->ProcessWindow(), nullptr);

    Tick(*dlg, 1000, 5000, 700);  // before the accounting: totals only
    ProcessDlg* window = dlg->ProcessWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    Tick(*dlg, 1000, 3000, 400);
    EXPECT_EQ(window->List()->RowCount(), 0);  // hidden: not refreshed

    EXPECT_TRUE(dlg->OnCommand(ID_POPUP_SHOW_PROCESS));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->List()->RowCount(), 0);  // until the next tick
    Tick(*dlg, 1000, 2000, 100);
    // The uploads leave from a port nobody holds: the unattributed row, so
    // that the rows add up to what was counted since the first tick.
    ASSERT_EQ(window->List()->RowCount(), 2);
    EXPECT_EQ(
        window->List()->RowTexts(0),
        (std::vector<std::wstring>{L"firefox-esr", L"0Bytes", L"5.000KB", L"0B/S", L"2.000KB/S"}));
    EXPECT_EQ(window->List()->RowTexts(1),
              (std::vector<std::wstring>{L"[no owner/unattributed]", L"500Bytes", L"0Bytes",
                                         L"100B/S", L"0B/S"}));
}

TEST_F(MeterWindowTest, ADoubleClickMakesAndShowsTheProcessWindowBeforeTheFirstTick) {
    auto dlg = MakeMeter();
    const QPoint inStrip(10, dlg->height() - 5);
    QMouseEvent click(QEvent::MouseButtonDblClick, inStrip, dlg->mapToGlobal(inStrip),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &click);
    ASSERT_NE(dlg->ProcessWindow(), nullptr);
    EXPECT_TRUE(dlg->ProcessWindow()->isVisible());
    ProcessDlg* first = dlg->ProcessWindow();
    Tick(*dlg, 1000, 0, 0);
    EXPECT_EQ(dlg->ProcessWindow(), first);  // the tick makes no second one
}

TEST_F(MeterWindowTest, ShowSocketsMakesTheWindowOnceAndShowsItAgainAfterAClose) {
    auto dlg = MakeMeter();
    EXPECT_EQ(dlg->SocketsWindow(), nullptr);
    EXPECT_TRUE(dlg->OnCommand(ID_POPUP_SHOW_SOCKETS));
    SocketInfoDlg* window = dlg->SocketsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dlg->OnCommand(ID_TRAY_SHOW_SOCKETS));
    EXPECT_EQ(dlg->SocketsWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MeterWindowTest, ExitClosesTheProcessWindowBeforeTheMeterEnds) {
    auto dlg = MakeMeter();
    Tick(*dlg, 1000, 0, 0);
    ASSERT_TRUE(dlg->OnCommand(ID_TRAY_SHOW_PROCESS));
    QPointer<ProcessDlg> window = dlg->ProcessWindow();
    ASSERT_TRUE(window && window->isVisible());
    // Records whether the meter still stood when the process window was closed.
    struct CloseWatch : QObject {
        CTallyvaneDlg* meter = nullptr;
        bool closedWhileMeterShown = false;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Close) {
                closedWhileMeterShown = meter->isVisible();
            }
            return false;
        }
    } watch;
    watch.meter = dlg.get();
    window->installEventFilter(&watch);
    QTimer::singleShot(0, dlg.get(), [&dlg] { dlg->OnCommand(ID_POPUP_EXIT); });
    EXPECT_EQ(dlg->DoModal(), CTallyvaneDlg::IDCANCEL);
    EXPECT_TRUE(watch.closedWhileMeterShown);
    EXPECT_TRUE(window.isNull());  // the meter's end deleted it
}

// Pictures of the three windows and the tray icon, for a look at them and
// the README.
TEST_F(MeterWindowTest, WritesPicturesOfTheWindowsAndTheTrayIcon) {
    const std::filesystem::path dir = TALLYVANE_PICTURE_DIR;
    std::filesystem::create_directories(dir);
    auto save = [&dir](const QImage& image, const std::string& name) {
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_TRUE(image.save(QString::fromStdString((dir / name).string()))) << name;
    };
    // A few programs with sockets; the scripted downloads arrive on 40000,
    // the uploads leave from 9000, and more downloads go to 41000 and 5000.
    platform_.tables.AddUdp(40000, 101);
    platform_.tables.AddUdp(9000, 102);
    platform_.tables.AddTcp(41000, 103);
    platform_.tables.AddTcp(22, 104, kTcpListen);
    platform_.tables.AddUdp(53, 105);
    platform_.tables.AddTcp(631, 106, kTcpListen);
    for (auto [pid, name] : {std::pair{101u, L"firefox-esr"},
                             {102u, L"syncthing"},
                             {103u, L"thunderbird"},
                             {104u, L"sshd"},
                             {105u, L"systemd-resolved"},
                             {106u, L"cupsd"}}) {
        platform_.processes.Set(pid, name);
    }
    for (const char* language : {"en", "cn"}) {
        auto dlg = MakeMeter(
            {}, "",
            std::string(language) == "cn" ? DisplayLanguage::kChinese : DisplayLanguage::kEnglish);
        // A minute of traffic with a download burst in the middle.
        for (int i = 0; i < 60; ++i) {
            const std::uint64_t down = 20000 + (i % 7) * 9000 + (i > 25 && i < 35 ? 240000 : 0);
            const std::uint64_t up = 3000 + (i % 5) * 2500;
            test::Ipv4Fields mail;
            mail.src = "203.0.113.5";
            mail.dst = "198.51.100.2";
            mail.srcPort = 993;
            mail.dstPort = 41000;
            mail.totalLength = static_cast<std::uint16_t>(1200 + (i % 3) * 400);
            platform_.script->Add(test::BuildIpv4(mail));
            mail.dstPort = 5000;  // a socket closed before the tick: no owner
            mail.totalLength = 300;
            platform_.script->Add(test::BuildIpv4(mail));
            Tick(*dlg, 1000, down, up);
        }
        dlg->show();
        const QImage meter = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
        save(meter, std::string("meter-") + language + ".png");
        // What the picture shows: the graph's grid and both lines over black,
        // and the two swatches in the lines' colours.
        const auto count = [&meter](const QRect& area, QRgb colour) {
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    n += meter.pixel(x, y) == colour ? 1 : 0;
                }
            }
            return n;
        };
        const QRect graph = dlg->Graph().geometry();
        EXPECT_GT(count(graph, qRgb(0, 0, 0)), graph.width() * graph.height() / 2);
        EXPECT_GT(count(graph, qRgb(0, 128, 0)), graph.width());
        EXPECT_GT(count(graph, qRgb(0, 255, 0)), 60);
        EXPECT_GT(count(graph, qRgb(255, 0, 0)), 60);
        EXPECT_EQ(meter.pixel(dlg->GetDlgItem(1004)->geometry().center()), qRgb(0, 255, 0));
        EXPECT_EQ(meter.pixel(dlg->GetDlgItem(1005)->geometry().center()), qRgb(255, 0, 0));

        ASSERT_TRUE(dlg->OnCommand(ID_TRAY_SHOW_PROCESS));
        Tick(*dlg, 1000, 30000, 4000);
        save(dlg->ProcessWindow()->grab().toImage(), std::string("process-") + language + ".png");

        ASSERT_TRUE(dlg->OnCommand(ID_TRAY_SHOW_SOCKETS));
        SocketInfoDlg* sockets = dlg->SocketsWindow();
        int shown = 0;
        QObject::connect(sockets, &SocketInfoDlg::socketsShown, [&shown] { ++shown; });
        sockets->RefreshSockets();
        ASSERT_TRUE(test::ProcessEventsUntil([&shown] { return shown > 0; }));
        save(sockets->grab().toImage(), std::string("sockets-") + language + ".png");

        if (std::string(language) == "en") {
            const QImage& tray = dlg->TrayPicture();
            save(tray, "tray.png");
            save(tray.scaled(128, 128, Qt::KeepAspectRatio, Qt::FastTransformation), "tray-x8.png");
            CAboutDlg about(config_.m_strModuleDir, dlg->AboutShown(), dlg.get());
            about.show();
            save(about.grab().toImage(), "about.png");
        }
    }
}

TEST(AboutBoxTest, AddressButtonOpensTheReadmeBesideTheProgramAndTheBoxStays) {
    CAboutDlg about(L"/opt/tallyvane/");
    std::vector<QUrl> opened;
    about.SetOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    about.show();
    auto* address = qobject_cast<QPushButton*>(about.GetDlgItem(1000));
    ASSERT_NE(address, nullptr);
    const QUrl expected = QUrl::fromLocalFile("/opt/tallyvane/README.md");
    EXPECT_EQ(address->text(), "/opt/tallyvane/README.md");  // readable, whole
    EXPECT_EQ(address->toolTip(), "/opt/tallyvane/README.md");
    EXPECT_TRUE(expected.isLocalFile());
    address->click();
    EXPECT_EQ(opened, std::vector<QUrl>{expected});
    EXPECT_TRUE(about.isVisible());
    qobject_cast<QPushButton*>(about.GetDlgItem(1))->click();  // "Ok" closes it
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.windowTitle(), "About Tallyvane");
}

TEST(AboutBoxTest, AnInstalledProgramFindsTheReadmeInItsDocumentFolder) {
    test::TempDir prefix;
    std::filesystem::create_directories(prefix.Path() / "bin");
    std::filesystem::create_directories(prefix.Path() / "share/doc/tallyvane");
    prefix.WriteFile("share/doc/tallyvane/README.md", "# Tallyvane\n");
    const std::wstring bin = prefix.WideDir() + L"bin/";
    const QString installed =
        QString::fromStdString((prefix.Path() / "share/doc/tallyvane/README.md").string());
    EXPECT_EQ(CAboutDlg(bin).HomepageAddress(), QUrl::fromLocalFile(installed));
    // A README beside the program (a build tree, a portable copy) comes first.
    prefix.WriteFile("bin/README.md", "# Tallyvane\n");
    EXPECT_EQ(CAboutDlg(bin).HomepageAddress(), QUrl::fromLocalFile(ToQString(bin + L"README.md")));
}

TEST(AboutBoxTest, ALongAddressIsCutInTheMiddleAndOneThatCannotBeOpenedIsShown) {
    const std::wstring deep = L"/home/someone/" + std::wstring(40, L'd') + L"/tallyvane/";
    CAboutDlg about(deep);
    about.SetOpener([](const QUrl&) { return false; });
    about.show();
    auto* address = qobject_cast<QPushButton*>(about.GetDlgItem(1000));
    ASSERT_NE(address, nullptr);
    const QString whole = ToQString(deep + L"README.md");
    EXPECT_EQ(address->toolTip(), whole);
    EXPECT_TRUE(address->text().startsWith("/home/")) << address->text().toStdString();
    EXPECT_TRUE(address->text().endsWith("README.md")) << address->text().toStdString();
    EXPECT_TRUE(address->text().contains(QChar(0x2026)));  // the ellipsis
    EXPECT_LE(address->fontMetrics().horizontalAdvance(address->text()), address->width());

    address->click();
    QMessageBox* box = about.OpenFailureBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(whole));
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    box->close();
}

}  // namespace
}  // namespace tv
