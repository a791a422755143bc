// The sockets window: its list filled off the window's thread, sorting and
// selection across refreshes, the auto refresh, its menu, and ending a
// process, first over scripted tables, then a real child holding a socket.
#include "sockets/qt/socket_info_dlg.h"
#include "process/end_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>

#include "controls/qt/sort_header_ctrl.h"
#include "controls/qt/sort_list_ctrl.h"
#include "platform/system_platform.h"
#include "support/fake_platform.h"
#include "support/netns.h"
#include "support/qt_events.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

using test::MessageBoxAnswerer;
using test::ProcessEventsUntil;

// The local ports of the lines, top to bottom.
std::vector<std::wstring> Ports(const CSortListCtrl& list) {
    std::vector<std::wstring> ports;
    for (int row = 0; row < list.RowCount(); ++row) {
        ports.push_back(list.RowTexts(row).at(3));
    }
    return ports;
}

int LineOfPort(const CSortListCtrl& list, const std::wstring& port) {
    for (int row = 0; row < list.RowCount(); ++row) {
        if (list.RowTexts(row).at(3) == port) {
            return row;
        }
    }
    return -1;
}

class SocketsWindow {
  public:
    SocketsWindow(Platform& platform, const Localizer& localizer)
        : m_profile(QString::fromStdWString(m_home.WideDir() + L"profile.ini"),
                    QSettings::IniFormat),
          m_dlg(platform, localizer, m_profile, nullptr) {}
    SocketInfoDlg& operator*() { return m_dlg; }
    SocketInfoDlg* operator->() { return &m_dlg; }
    CSortListCtrl& List() { return *m_dlg.List(); }
    // Refreshes and waits until the rows have arrived.
    bool Refresh() {
        int shown = 0;
        auto connection =
            QObject::connect(&m_dlg, &SocketInfoDlg::socketsShown, [&shown] { ++shown; });
        m_dlg.RefreshSockets();
        const bool arrived = ProcessEventsUntil([&shown] { return shown > 0; });
        QObject::disconnect(connection);
        return arrived;
    }
    bool WaitForRows(int atLeast, int limitMs = 10000) {
        return ProcessEventsUntil([this, atLeast] { return List().RowCount() >= atLeast; },
                                  limitMs);
    }

  private:
    test::TempDir m_home;
    QSettings m_profile;
    SocketInfoDlg m_dlg;
};

class SocketsWindowTest : public ::testing::Test {
  protected:
    SocketsWindowTest() {
        platform_.tables.AddTcp(22, 812, kTcpListen);
        platform_.tables.AddTcp(443, 900);
        platform_.tables.AddUdp(53, 700);
        platform_.processes.Set(812, L"sshd");
        platform_.processes.Set(900, L"firefox-esr");
        platform_.processes.Set(700, L"dnsmasq");
    }
    test::FakePlatform platform_;
    Localizer localizer_;
};

TEST_F(SocketsWindowTest, OpensEmptyAndFillsItselfASecondLaterTcpFirst) {
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    window->show();
    EXPECT_EQ(window->windowTitle(), "Sockets information");
    ASSERT_EQ(window.List().columnCount(), 7);
    EXPECT_EQ(window.List().headerItem()->text(0), "Process Name");
    EXPECT_EQ(window.List().headerItem()->text(6), "Status");
    EXPECT_EQ(window.List().RowCount(), 0);
    EXPECT_TRUE(window->AutoRefresh());
    EXPECT_TRUE(window->RefreshPending());

    ASSERT_TRUE(window.WaitForRows(3, 5000));
    EXPECT_EQ(Ports(window.List()), (std::vector<std::wstring>{L"22", L"443", L"53"}));
    EXPECT_EQ(window.List().RowTexts(0),
              (std::vector<std::wstring>{L"sshd", L"TCP", L"198.51.100.2", L"22", L"203.0.113.5",
                                         L"443", L"LISTEN"}));
    EXPECT_TRUE(window->RefreshPending());  // the chain goes on every 5 seconds
}

TEST_F(SocketsWindowTest, RefreshesKeepTheSortAndTheSelectedSocket) {
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(window.Refresh());
    CSortListCtrl& list = window.List();
    ASSERT_TRUE(list.SortByColumn(3, false));  // local port, descending (as numbers)
    EXPECT_EQ(Ports(list), (std::vector<std::wstring>{L"443", L"53", L"22"}));
    list.setCurrentItem(list.topLevelItem(LineOfPort(list, L"53")));

    // A socket sorts in above the selected one, another goes.
    platform_.tables.AddTcp(8080, 812, kTcpListen);
    platform_.tables.Remove(22);
    ASSERT_TRUE(window.Refresh());
    EXPECT_EQ(Ports(list), (std::vector<std::wstring>{L"8080", L"443", L"53"}));
    EXPECT_EQ(list.SortHeader()->SortColumn(), 3);
    EXPECT_FALSE(list.SortHeader()->Ascending());
    ASSERT_EQ(list.SelectedRow(), 2);
    EXPECT_EQ(list.RowTexts(2).at(0), L"dnsmasq");

    // The selected socket gone, and fewer lines than the old position: the last.
    platform_.tables.Remove(53);
    platform_.tables.Remove(8080);
    ASSERT_TRUE(window.Refresh());
    EXPECT_EQ(list.SelectedRow(), 0);
}

// Thousands of sockets reach the list as one insertion, not one per line
// (each of which the view would handle on its own), sorted and with the
// selection on its socket.
TEST_F(SocketsWindowTest, ARefreshFillsTheListInOneInsertion) {
    for (std::uint16_t port = 20000; port < 22000; ++port) {
        platform_.tables.AddTcp(port, 900);
    }
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    CSortListCtrl& list = window.List();
    ASSERT_TRUE(list.SortByColumn(3, false));  // local port, highest first
    ASSERT_TRUE(window.Refresh());
    list.setCurrentItem(list.topLevelItem(LineOfPort(list, L"443")));
    int insertions = 0;
    QObject::connect(list.model(), &QAbstractItemModel::rowsInserted,
                     [&insertions] { ++insertions; });

    platform_.tables.AddTcp(30000, 812);
    ASSERT_TRUE(window.Refresh());
    EXPECT_EQ(insertions, 1);
    ASSERT_EQ(list.RowCount(), 2004);
    EXPECT_EQ(list.RowTexts(0).at(3), L"30000");
    EXPECT_EQ(list.RowTexts(1).at(3), L"21999");
    EXPECT_EQ(list.RowTexts(2003).at(3), L"22");
    EXPECT_EQ(list.SelectedRow(), LineOfPort(list, L"443"));
}

// IPv6 sockets in the same columns, their addresses in the short form; the
// address columns sort as numbers, IPv4 before IPv6 (as text "2001:…" would
// come before "::").
// IPv6 sockets in the same columns; their addresses sort as texts, like
// every text that is neither a whole number nor a date.
TEST_F(SocketsWindowTest, Ipv6SocketsShowAndSortAsText) {
    platform_.tables.AddTcp6(9000, 900);  // 2001:db8::2 to 2001:db8::5
    platform_.tables.AddTcp6(8443, 812, kTcpListen, L"::");
    platform_.tables.AddTcp6(80, 812, kTcpEstablished, L"::ffff:198.51.100.2");
    platform_.tables.AddUdp6(5353, 700, L"::1");
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(window.Refresh());
    CSortListCtrl& list = window.List();
    ASSERT_EQ(list.RowCount(), 7);
    EXPECT_EQ(list.RowTexts(LineOfPort(list, L"80")),
              (std::vector<std::wstring>{L"sshd", L"TCP", L"::ffff:198.51.100.2", L"80",
                                         L"::ffff:203.0.113.5", L"443", L"ESTABLISHED "}));
    EXPECT_EQ(list.RowTexts(LineOfPort(list, L"5353")),
              (std::vector<std::wstring>{L"dnsmasq", L"UDP", L"::1", L"5353", L"::", L"", L""}));

    // "0.0.0.0" and "198.51.100.2", then "2001:db8::2", "::", "::1",
    // "::ffff:198.51.100.2".
    ASSERT_TRUE(list.SortByColumn(2, true));  // local ip
    EXPECT_EQ(Ports(list),
              (std::vector<std::wstring>{L"22", L"443", L"53", L"9000", L"8443", L"5353", L"80"}));
    ASSERT_TRUE(list.SortByColumn(4, false));  // remote ip, descending
    EXPECT_EQ(Ports(list),
              (std::vector<std::wstring>{L"80", L"8443", L"5353", L"22", L"443", L"9000", L"53"}));
}

TEST_F(SocketsWindowTest, NarrowColumnsStopAt70AndTheNameTakesTheRest) {
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    window->show();
    CSortListCtrl& list = window.List();
    window->resize(window->width() + 300, window->height());
    const int share = list.viewport()->width() / 7;
    ASSERT_GT(share, 70);
    EXPECT_EQ(list.columnWidth(1), 70);
    EXPECT_EQ(list.columnWidth(3), 70);
    EXPECT_EQ(list.columnWidth(2), share);
    EXPECT_EQ(list.columnWidth(0), share + 2 * (share - 70));
}

TEST_F(SocketsWindowTest, TheAutoRefreshBoxStartsAndEndsTheChain) {
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    window->show();
    auto* box = qobject_cast<QCheckBox*>(window->GetDlgItem(1004));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());

    // Closing ends the chain at its next tick and keeps the mark.
    window->close();
    EXPECT_FALSE(window->AutoRefresh());
    EXPECT_TRUE(box->isChecked());
    // Shown again with the box ticked: the refreshes start again.
    window->show();
    EXPECT_TRUE(window->AutoRefresh());
    EXPECT_TRUE(window->RefreshPending());

    box->click();  // cleared: the pending tick does nothing and arms none
    EXPECT_FALSE(window->AutoRefresh());
    const int fetches = platform_.tables.Fetches();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->RefreshPending(); }, 3000));
    EXPECT_EQ(platform_.tables.Fetches(), fetches);
    box->click();  // ticked again: the next refresh in 5 seconds
    EXPECT_TRUE(window->AutoRefresh());
    EXPECT_TRUE(window->RefreshPending());
}

// The close box clears the flag; the window then loses the focus, and
// reading the still ticked box on that must not set the flag again: a
// closed window reads no tables.
TEST_F(SocketsWindowTest, AClosedWindowReadsNoTablesUntilShownAgain) {
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    window->show();
    ASSERT_TRUE(window->RefreshPending());
    window->close();
    QEvent deactivated(QEvent::ActivationChange);
    QApplication::sendEvent(&*window, &deactivated);
    EXPECT_FALSE(window->AutoRefresh());
    EXPECT_FALSE(window->RefreshPending());
    const int fetches = platform_.tables.Fetches();
    ProcessEventsUntil([] { return false; }, SocketInfoDlg::kFirstRefreshMs + 500);
    EXPECT_EQ(platform_.tables.Fetches(), fetches);

    // Shown again with the box ticked: refreshing resumes a second later.
    window->show();
    EXPECT_TRUE(window->AutoRefresh());
    EXPECT_TRUE(window.WaitForRows(3, 5000));
}

TEST_F(SocketsWindowTest, EnterAndEscapeHideTheWindowAndLeaveTheAutoRefreshOn) {
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        window->show();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&*window, &press);
        EXPECT_FALSE(window->isVisible()) << key;
        EXPECT_TRUE(window->AutoRefresh()) << key;
        EXPECT_FALSE(window->RefreshPending()) << key;  // until shown again
    }
}

TEST_F(SocketsWindowTest, TheContextMenuRefreshesAndEndsProcesses) {
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    std::unique_ptr<QMenu> menu = window->BuildContextMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Refresh");
    EXPECT_EQ(menu->actions()[1]->text(), "End Process");
    // "Refresh" refreshes as the button does.
    int shown = 0;
    QObject::connect(&*window, &SocketInfoDlg::socketsShown, [&shown] { ++shown; });
    menu->actions()[0]->trigger();
    ASSERT_TRUE(ProcessEventsUntil([&shown] { return shown == 1; }));

    // "End Process" with no line selected changes nothing.
    {
        MessageBoxAnswerer answers({QMessageBox::Ok});
        menu->actions()[1]->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(answers.Texts().isEmpty());
        EXPECT_TRUE(platform_.control.ended.empty());
    }

    // A line, a confirmation answered Cancel: nothing ended.
    window.List().setCurrentItem(window.List().topLevelItem(LineOfPort(window.List(), L"443")));
    MessageBoxAnswerer cancel({QMessageBox::Cancel});
    window->OnCommand(SocketInfoDlg::kEndProcessCommand);
    EXPECT_EQ(cancel.Texts(), QStringList{"Are you sure to kill the process:\"firefox-esr\"?"});
    EXPECT_EQ(cancel.Captions(), QStringList{"Confirmation"});
    EXPECT_TRUE(platform_.control.ended.empty());
}

// Once the selected line's process is ended and its sockets are gone,
// nothing is selected: the line now at that position belongs to another
// process, and a second press must not offer to end that one.
TEST_F(SocketsWindowTest, AfterEndProcessNothingIsSelected) {
    platform_.tables.AddTcp(8443, 900);  // firefox-esr's second socket
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    window->show();
    ASSERT_TRUE(window.Refresh());
    CSortListCtrl& list = window.List();
    list.setCurrentItem(list.topLevelItem(LineOfPort(list, L"443")));

    {
        MessageBoxAnswerer answers({QMessageBox::Ok});
        window->OnCommand(SocketInfoDlg::kEndProcessCommand);
        EXPECT_EQ(platform_.control.ended, std::vector<std::uint32_t>{900});
    }
    platform_.tables.Remove(443);  // its sockets go with it
    platform_.tables.Remove(8443);
    int shown = 0;
    QObject::connect(&*window, &SocketInfoDlg::socketsShown, [&shown] { ++shown; });
    ASSERT_TRUE(ProcessEventsUntil([&shown] { return shown > 0; }, 5000));
    EXPECT_EQ(Ports(list), (std::vector<std::wstring>{L"22", L"53"}));
    EXPECT_EQ(list.SelectedRow(), -1);
    EXPECT_EQ(window->CurrentSelectRow(), -1);

    MessageBoxAnswerer answers({QMessageBox::Ok});
    window->OnCommand(SocketInfoDlg::kEndProcessCommand);
    QApplication::processEvents();
    EXPECT_TRUE(answers.Texts().isEmpty());
    EXPECT_EQ(platform_.control.ended, std::vector<std::uint32_t>{900});

    // Later refreshes select nothing either, until the user selects a line.
    ASSERT_TRUE(window.Refresh());
    EXPECT_EQ(list.SelectedRow(), -1);
    list.setCurrentItem(list.topLevelItem(LineOfPort(list, L"53")));
    platform_.tables.Remove(53);  // a socket that closes: the position stays
    ASSERT_TRUE(window.Refresh());
    EXPECT_EQ(list.SelectedRow(), 0);
}

TEST_F(SocketsWindowTest, EverythingIsChinese) {
    const Localizer chinese(DisplayLanguage::kChinese);
    SocketsWindow window(platform_, chinese);
    ASSERT_TRUE(window->Create());
    EXPECT_EQ(window->windowTitle().toStdWString(), chinese.Localize(L"Sockets information"));
    EXPECT_EQ(window->GetDlgItem(1003)->property("text").toString().toStdWString(),
              chinese.Localize(L"End Process"));
    EXPECT_EQ(window->GetDlgItem(1002)->property("text").toString().toStdWString(),
              chinese.Localize(L"Refresh"));
    EXPECT_EQ(window->GetDlgItem(1004)->property("text").toString().toStdWString(),
              chinese.Localize(L"Auto refresh"));
    EXPECT_EQ(window.List().headerItem()->text(0).toStdWString(), L"进程名");
    EXPECT_EQ(window->BuildContextMenu()->actions()[0]->text().toStdWString(), L"刷新");
}

// A process told to end that runs on (the first process of a container does)
// is said to, a while later, without the window waiting for it meanwhile.
TEST_F(SocketsWindowTest, AProcessThatRunsOnWhenToldToEndIsReported) {
    platform_.control.runsOn = {900};
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    window->show();
    ASSERT_TRUE(window.Refresh());
    window.List().setCurrentItem(window.List().topLevelItem(LineOfPort(window.List(), L"443")));

    MessageBoxAnswerer answers({QMessageBox::Ok, QMessageBox::Ok});
    window->OnCommand(SocketInfoDlg::kEndProcessCommand);
    // The confirmation only: the window went back to its events at once.
    EXPECT_EQ(answers.Texts().size(), 1);
    EXPECT_EQ(platform_.control.ended, std::vector<std::uint32_t>{900});
    ASSERT_TRUE(ProcessEventsUntil([&answers] { return answers.Texts().size() == 2; },
                                   kEndProcessWaitMs + 5000));
    EXPECT_EQ(answers.Texts()[1], "The process is still running: it did not end when told to.");
    EXPECT_EQ(answers.Captions()[1], "Information");
}

// Ending a real process: a child of this test that holds a UDP socket.
class SocketsWindowEndProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A socket the child inherits; this test's copy is closed, so the
        // child is its only owner.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = std::to_wstring(ntohs(address.sin_port));
        child_ =
            test::ChildProcess::Start({std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_owner_child"});
        ::close(fd);
        ASSERT_TRUE(child_);
    }
    // Refreshes until the child's socket is listed under its name; its line.
    int ChildLine(SocketsWindow& window) {
        int line = -1;
        ProcessEventsUntil([&] {
            window.Refresh();
            line = LineOfPort(window.List(), port_);
            return line != -1 && window.List().RowTexts(line).at(0) == L"tv_owner_child";
        });
        return line;
    }

    SystemPlatform platform_;
    Localizer localizer_;
    std::wstring port_;
    std::unique_ptr<test::ChildProcess> child_;
};

TEST_F(SocketsWindowEndProcessTest, EndsTheSelectedLinesProcessAfterTheConfirmation) {
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    window->show();
    // Sorted first, so that the line's position is not the row's.
    window.List().SortByColumn(0, false);
    const int line = ChildLine(window);
    ASSERT_NE(line, -1);
    window.List().setCurrentItem(window.List().topLevelItem(line));

    MessageBoxAnswerer answers({QMessageBox::Ok});
    qobject_cast<QPushButton*>(window->GetDlgItem(1003))->click();
    EXPECT_EQ(answers.Texts(), QStringList{"Are you sure to kill the process:\"tv_owner_child\"?"});
    const test::ProcessResult ended = child_->Wait(10000);
    EXPECT_EQ(ended.signal, SIGKILL);
    // Half a second later the list no longer has the socket.
    EXPECT_TRUE(ProcessEventsUntil([&] { return LineOfPort(window.List(), port_) == -1; }, 5000));
}

TEST_F(SocketsWindowEndProcessTest, AProcessThatHasGoneIsReportedAndTheListRefreshed) {
    SocketsWindow window(platform_, localizer_);
    ASSERT_TRUE(window->Create());
    const int line = ChildLine(window);
    ASSERT_NE(line, -1);
    window.List().setCurrentItem(window.List().topLevelItem(line));
    child_->Signal(SIGKILL);
    child_->Wait(10000);

    int shown = 0;
    QObject::connect(&*window, &SocketInfoDlg::socketsShown, [&shown] { ++shown; });
    MessageBoxAnswerer answers({QMessageBox::Ok});
    window->OnCommand(SocketInfoDlg::kEndProcessCommand);
    EXPECT_EQ(answers.Texts(), QStringList{"Maybe the process was exited."});
    EXPECT_EQ(answers.Captions(), QStringList{"Information"});
    EXPECT_TRUE(ProcessEventsUntil([&shown] { return shown > 0; }));
    EXPECT_EQ(LineOfPort(window.List(), port_), -1);
}

}  // namespace
}  // namespace tv
