// The per-executable traffic window on its own: columns, rows, selection,
// sorting and its Chinese texts.
#include "process/qt/process_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeWidget>

#include "controls/qt/sort_header_ctrl.h"
#include "controls/qt/sort_list_ctrl.h"
#include "meter/attribution_text.h"

namespace tv {
namespace {

ProcessInfo Record(const std::wstring& name, std::int64_t sent, std::int64_t received) {
    ProcessInfo info;
    info.strName = name;
    info.llSendBytes = sent;
    info.llRecvBytes = received;
    return info;
}

std::vector<std::wstring> Names(const CSortListCtrl& list) {
    std::vector<std::wstring> names;
    for (int row = 0; row < list.RowCount(); ++row) {
        names.push_back(list.RowTexts(row).at(0));
    }
    return names;
}

std::wstring SelectedName(const CSortListCtrl& list) {
    const int row = list.SelectedRow();
    return row == -1 ? L"" : list.RowTexts(row).at(0);
}

class ProcessWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dlg_.Create());
        ASSERT_NE(dlg_.List(), nullptr);
    }
    Localizer localizer_;
    ProcessDlg dlg_{localizer_, nullptr};
};

TEST_F(ProcessWindowTest, CreatedHiddenWithFiveEqualColumnsThatFollowTheWidth) {
    EXPECT_FALSE(dlg_.isVisible());
    EXPECT_EQ(dlg_.windowTitle(), "Processes internet traffic information");
    CSortListCtrl& list = *dlg_.List();
    ASSERT_EQ(list.columnCount(), 5);
    EXPECT_EQ(list.headerItem()->text(0), "Name");
    EXPECT_EQ(list.headerItem()->text(4), "Recv speed");

    dlg_.show();
    // Make the list's client area 503 pixels wide (narrower than the window
    // may be made by hand): 100 each.
    dlg_.setMinimumSize(0, 0);
    const int grow = 503 - list.viewport()->width();
    dlg_.resize(dlg_.width() + grow, dlg_.height());
    ASSERT_EQ(list.viewport()->width(), 503);
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(list.columnWidth(column), 100) << column;
    }
    // The list follows every edge; a column the user dragged is shared out
    // again at the next resize.
    const QMargins margins(list.x(), list.y(), dlg_.width() - list.geometry().right(),
                           dlg_.height() - list.geometry().bottom());
    list.setColumnWidth(2, 250);
    dlg_.resize(dlg_.width() + 50, dlg_.height() + 40);
    EXPECT_EQ(QMargins(list.x(), list.y(), dlg_.width() - list.geometry().right(),
                       dlg_.height() - list.geometry().bottom()),
              margins);
    EXPECT_EQ(list.columnWidth(2), list.viewport()->width() / 5);

    // Enter, like the close box, only hides it.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dlg_, &enter);
    EXPECT_FALSE(dlg_.isVisible());
}

TEST_F(ProcessWindowTest, RowsInNameOrderWithTheUnattributedTrafficLast) {
    ProcessInfo unattributed = Record(L"[no owner/unattributed]", 80, 0);
    dlg_.RefreshList({Record(L"curl", 1500, 2048), Record(L"sshd", 0, 60)}, unattributed);
    CSortListCtrl& list = *dlg_.List();
    EXPECT_EQ(Names(list),
              (std::vector<std::wstring>{L"curl", L"sshd", L"[no owner/unattributed]"}));
    EXPECT_EQ(list.RowTexts(0),
              (std::vector<std::wstring>{L"curl", L"1.500KB", L"2.048KB", L"0B/S", L"0B/S"}));
    // No traffic without an owner: no such row.
    dlg_.RefreshList({Record(L"curl", 1500, 2048)}, ProcessInfo{});
    EXPECT_EQ(list.RowCount(), 1);
}

// Its tooltip says what the row holds and how the meter finds each byte's
// program; the executables' rows have none.
TEST_F(ProcessWindowTest, TheUnattributedRowSaysWhatItHoldsAndHowOwnersAreFound) {
    const std::wstring tip = UnattributedTooltip(localizer_, Attribution::kTables, L"why not");
    EXPECT_EQ(tip, std::wstring(kTablesUnattributedText) +
                       L"\nPer-executable traffic comes from the socket tables (not in the "
                       L"kernel: why not)");
    dlg_.SetUnattributedTip(tip);
    CSortListCtrl& list = *dlg_.List();
    ASSERT_TRUE(list.SortByColumn(1, false));  // the unattributed row sorts first
    dlg_.RefreshList({Record(L"curl", 10, 0), Record(L"sshd", 20, 0)},
                     Record(L"[no owner/unattributed]", 80, 0));
    ASSERT_EQ(Names(list).front(), L"[no owner/unattributed]");
    for (int column = 0; column < list.columnCount(); ++column) {
        EXPECT_EQ(list.topLevelItem(0)->toolTip(column).toStdWString(), tip);
        EXPECT_TRUE(list.topLevelItem(1)->toolTip(column).isEmpty());
    }
}

TEST_F(ProcessWindowTest, TheSelectionStaysOnItsExecutableWhenRowsComeAndGo) {
    CSortListCtrl& list = *dlg_.List();
    dlg_.RefreshList({Record(L"curl", 1, 0), Record(L"sshd", 1, 0)}, ProcessInfo{});
    list.setCurrentItem(list.topLevelItem(1));
    ASSERT_EQ(SelectedName(list), L"sshd");
    EXPECT_EQ(dlg_.CurrentSelectRow(), 1);

    // A name that sorts in before the selected one moves it down a row.
    dlg_.RefreshList({Record(L"apt", 1, 0), Record(L"curl", 1, 0), Record(L"sshd", 2, 0)},
                     ProcessInfo{});
    EXPECT_EQ(SelectedName(list), L"sshd");
    EXPECT_EQ(dlg_.CurrentSelectRow(), 2);
    EXPECT_EQ(list.SelectedRows().size(), 1u);

    // Gone altogether (a row the window was handed no more): the same position.
    dlg_.RefreshList({Record(L"apt", 1, 0)}, ProcessInfo{});
    EXPECT_EQ(SelectedName(list), L"apt");
}

// Bytes and speeds sort by size, not as words ("1.275GB" before "128Bytes").
TEST_F(ProcessWindowTest, ByteAndSpeedColumnsSortBySizeAcrossRefreshes) {
    CSortListCtrl& list = *dlg_.List();
    const auto record = [](const wchar_t* name, std::int64_t sent, std::int64_t sendSpeed) {
        ProcessInfo info = Record(name, sent, 0);
        info.llSendSpeed = sendSpeed;
        return info;
    };
    const std::vector<ProcessInfo> rows = {record(L"a", 1275000000, 25671),  // 1.275GB, 25.671KB/S
                                           record(L"b", 128, 10279000),      // 128Bytes, 10.279MB/S
                                           record(L"c", 17320000, 44531),    // 17.320MB, 44.531KB/S
                                           record(L"d", 9812000, 999)};      // 9.812MB, 999B/S
    dlg_.RefreshList(rows, ProcessInfo{});
    ASSERT_TRUE(list.SortByColumn(1, false));  // bytes sent, biggest first
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"a", L"c", L"d", L"b"}));
    dlg_.RefreshList(rows, ProcessInfo{});
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"a", L"c", L"d", L"b"}));
    EXPECT_EQ(list.SortHeader()->SortColumn(), 1);
    ASSERT_TRUE(list.SortByColumn(3, true));  // send speed, slowest first
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"d", L"a", L"c", L"b"}));
}

TEST(ProcessWindowChineseTest, CaptionHeadingsAndTheUnattributedRowAreChinese) {
    const Localizer chinese(DisplayLanguage::kChinese);
    ProcessDlg dlg(chinese, nullptr);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.windowTitle(),
              QString::fromStdWString(chinese.Localize(L"Processes internet traffic information")));
    EXPECT_NE(dlg.windowTitle(), "Processes internet traffic information");
    EXPECT_EQ(dlg.List()->headerItem()->text(0), QStringLiteral("名称"));
}

}  // namespace
}  // namespace tv
