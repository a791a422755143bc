/*
 * Tests CSortListCtrl, a QTreeWidget whose columns come from a headings spec and whose rows each
 * carry a 64-bit data value. The list sorts itself through its own header. FilledList builds a
 * four-column list of six socket records whose data is 1000 plus the record index. After any
 * reordering, ExpectRowsMatchRecords can then check that each row's stored texts and its item's
 * shown text belong to the record its data names. Other tests drive sorting both by SortByColumn
 * and by synthesized header clicks. They also cover replacing a dialog placeholder, selection,
 * scrolling, freed rows, bulk replacement with SetRows and restoring widths from an INI profile.
 */
#include "controls/qt/sort_list_ctrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSettings>
#include <algorithm>
#include <map>

#include "controls/qt/resizable_dialog.h"
#include "controls/qt/sort_header_ctrl.h"
#include "res/resources.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// The columns are name, protocol, port and a day/month/year date. Their default widths are 120,
// 60, 70 and 90, the values the width-restoring test expects to keep.
constexpr const wchar_t* kSocketHeadings = L"Process Name,120;Protocol,60;Local port,70;Started,90";

// Rows of the sockets kind; the data of a row is its record number.
const std::vector<std::vector<std::wstring>> kRecords = {
    {L"sshd", L"TCP", L"22", L"31/01/2011"},     {L"firefox-esr", L"TCP", L"443", L"01/02/2011"},
    {L"avahi", L"UDP", L"5353", L"15/06/2010"},  {L"Xorg", L"TCP", L"6000", L"01/02/2011"},
    {L"chronyd", L"UDP", L"123", L"31/01/2011"}, {L"cupsd", L"TCP", L"631", L"02/01/2011"},
};

struct FilledList {
    FilledList() {
        list.resize(500, 300);
        EXPECT_TRUE(list.InsertColumnsFromSpec(kSocketHeadings));
        for (std::size_t i = 0; i < kRecords.size(); ++i) {
            // With no sort set, AddRow returns each new row's index in order, 0 through 5.
            EXPECT_EQ(list.AddRow(kRecords[i], 1000 + i), static_cast<int>(i));
        }
    }
    // The texts of one column, top to bottom.
    std::vector<std::wstring> Column(int column) const {
        std::vector<std::wstring> texts;
        for (int row = 0; row < list.RowCount(); ++row) {
            // at() throws for a row with fewer texts than the column index, so a short row fails
            // loudly instead of reading past its end.
            texts.push_back(list.RowTexts(row).at(static_cast<std::size_t>(column)));
        }
        return texts;
    }
    // Every row's data still names the record whose texts it shows.
    void ExpectRowsMatchRecords() const {
        for (int row = 0; row < list.RowCount(); ++row) {
            // value_or(0) turns a missing data value into 0, which the first assertion then
            // rejects.
            const std::uint64_t data = list.RowData(row).value_or(0);
            ASSERT_GE(data, 1000u);
            ASSERT_LT(data - 1000, kRecords.size());
            EXPECT_EQ(list.RowTexts(row), kRecords[data - 1000]) << row;
            // Checks the widget item's own first column as well, so the stored texts and what is
            // displayed cannot drift apart.
            EXPECT_EQ(list.topLevelItem(row)->text(0).toStdWString(), kRecords[data - 1000][0]);
        }
    }
    CSortListCtrl list;
};

// Presses and releases the left button at the centre of the heading, in viewport coordinates, and
// delivers both events synchronously. The list must already be shown and laid out.
void ClickHeading(CSortListCtrl& list, int column) {
    QHeaderView* header = list.header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, header->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, header->viewport()->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);
    QApplication::sendEvent(header->viewport(), &release);
}

TEST(SortListCtrlTest, TakesThePlaceOfTheSocketsDialogsList) {
    // The sockets dialog from the resources holds a placeholder widget with id 1001 where the list
    // goes.
    CResizableDialog dialog(res::IDD_SOCKETS_DIALOG);
    QPointer<QWidget> placeholder = dialog.GetDlgItem(1001);
    ASSERT_NE(placeholder, nullptr);
    const QRect place = placeholder->geometry();

    // On success the dialog becomes the list's parent and owns it, so the list is not deleted
    // here.
    auto* list = new CSortListCtrl;
    // These failing calls, one with no parent and one with an id the dialog lacks, must leave the
    // placeholder in place for the real call that follows.
    EXPECT_FALSE(list->CreateFromPlaceholder(1001, nullptr));
    EXPECT_FALSE(list->CreateFromPlaceholder(4242, &dialog));
    ASSERT_TRUE(list->CreateFromPlaceholder(1001, &dialog));
    // The QPointer goes null once the placeholder is deleted, which shows the list replaced it
    // rather than covering it.
    EXPECT_TRUE(placeholder.isNull());
    EXPECT_EQ(dialog.GetDlgItem(1001), list);
    EXPECT_EQ(list->parentWidget(), &dialog);
    EXPECT_EQ(list->geometry(), place);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);  // the template's
    EXPECT_FALSE(list->isSortingEnabled());
}

TEST(SortListCtrlTest, ColumnsComeOnceFromTheHeadingsText) {
    CSortListCtrl list;
    // With no columns yet, AddRow refuses and returns -1.
    EXPECT_EQ(list.AddRow({L"x"}, 1), -1);  // no columns yet
    // "Port" has no comma after it, so only two columns are made.
    ASSERT_TRUE(list.InsertColumnsFromSpec(L"Process Name,120;Protocol,60;Port"));
    EXPECT_EQ(list.ColumnCount(), 2);
    EXPECT_EQ(list.columnCount(), 2);
    EXPECT_EQ(list.headerItem()->text(0), QStringLiteral("Process Name"));
    EXPECT_EQ(list.headerItem()->text(1), QStringLiteral("Protocol"));
    EXPECT_EQ(list.header()->sectionSize(0), 120);
    EXPECT_EQ(list.header()->sectionSize(1), 60);
    // A second spec is refused and leaves the existing columns untouched.
    EXPECT_FALSE(list.InsertColumnsFromSpec(L"Other,10"));
    EXPECT_EQ(list.ColumnCount(), 2);

    // A row needs exactly one text per column, so one text or three texts for two columns are both
    // refused.
    EXPECT_EQ(list.AddRow({L"sshd"}, 1), -1);
    EXPECT_EQ(list.AddRow({L"sshd", L"TCP", L"22"}, 1), -1);
    EXPECT_EQ(list.AddRow({L"sshd", L"TCP"}, 7), 0);
    EXPECT_EQ(list.AddRow({L"avahi", L"UDP"}, 9), 1);
    EXPECT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.RowData(1), 9u);
    // RowData for a row past the end is nullopt, not an error.
    EXPECT_EQ(list.RowData(2), std::nullopt);
    EXPECT_EQ(list.RowTexts(0), (std::vector<std::wstring>{L"sshd", L"TCP"}));
    EXPECT_EQ(list.FindRow(9), 1);
    EXPECT_EQ(list.FindRow(8), -1);

    CSortListCtrl empty;
    // An empty spec succeeds and makes no columns.
    EXPECT_TRUE(empty.InsertColumnsFromSpec(L""));
    EXPECT_EQ(empty.ColumnCount(), 0);
}

TEST(SortListCtrlTest, EachRuleSortsThroughTheControlAndDataStaysWithItsRow) {
    FilledList f;
    // Sorting numerically puts 22 before 123 and 631 before 5353, where a text sort would begin
    // "123", "22".
    ASSERT_TRUE(f.list.SortByColumn(2, true));  // numbers
    EXPECT_EQ(f.Column(2),
              (std::vector<std::wstring>{L"22", L"123", L"443", L"631", L"5353", L"6000"}));
    f.ExpectRowsMatchRecords();
    ASSERT_TRUE(f.list.SortByColumn(3, false));  // dates, newest first; level rows keep order
    // Dates compare by year, then month, then day, so 02/01/2011 (2 January) falls below
    // 31/01/2011, and 15/06/2010 comes last.
    EXPECT_EQ(f.Column(3),
              (std::vector<std::wstring>{L"01/02/2011", L"01/02/2011", L"31/01/2011", L"31/01/2011",
                                         L"02/01/2011", L"15/06/2010"}));
    EXPECT_EQ(f.Column(0)[0], L"firefox-esr");  // 443 was above 6000 before
    EXPECT_EQ(f.Column(0)[1], L"Xorg");
    f.ExpectRowsMatchRecords();
    ASSERT_TRUE(f.list.SortByColumn(1, true));  // text
    EXPECT_EQ(f.Column(1),
              (std::vector<std::wstring>{L"TCP", L"TCP", L"TCP", L"TCP", L"UDP", L"UDP"}));
    f.ExpectRowsMatchRecords();
    EXPECT_EQ(f.list.SortColumn(), 1);
    EXPECT_TRUE(f.list.Ascending());
    // The out-of-range columns 4 and -1 are refused, and the earlier sort column stays set.
    EXPECT_FALSE(f.list.SortByColumn(4, true));
    EXPECT_FALSE(f.list.SortByColumn(-1, true));
    EXPECT_EQ(f.list.SortColumn(), 1);
}

// Level rows keep their order, so a comparison that ignored case would give
// back "a" and "A" in whatever order they came.
TEST(SortListCtrlTest, TextsCompareWithCaseInTheUsersCollation) {
    std::vector<std::wstring> results[2];
    const std::vector<std::wstring> orders[2] = {{L"a", L"A"}, {L"A", L"a"}};
    for (int i = 0; i < 2; ++i) {
        CSortListCtrl list;
        ASSERT_TRUE(list.InsertColumnsFromSpec(L"Name,100"));
        for (const std::wstring& text : orders[i]) {
            // Both rows carry data 0, so only their texts tell them apart.
            list.AddRow({text}, 0);
        }
        ASSERT_TRUE(list.SortByColumn(0, true));
        results[i] = {list.RowTexts(0).at(0), list.RowTexts(1).at(0)};
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(SortListCtrlTest, SelectionAndCurrentRowFollowTheirRows) {
    FilledList f;
    // Extended mode is needed to hold two selected rows at once.
    f.list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    const int xorg = f.list.FindRow(1003);
    const int avahi = f.list.FindRow(1002);
    f.list.topLevelItem(xorg)->setSelected(true);
    f.list.topLevelItem(avahi)->setSelected(true);
    // NoUpdate makes Xorg current without changing the selection.
    f.list.setCurrentItem(f.list.topLevelItem(xorg), 0, QItemSelectionModel::NoUpdate);
    int selectionSignals = 0;
    // Selection-changed signals are counted only from this point, so only the sort's effects are
    // seen.
    QObject::connect(&f.list, &QTreeWidget::itemSelectionChanged, [&] { ++selectionSignals; });

    ASSERT_TRUE(f.list.SortByColumn(0, false));
    // The selected rows are identified by their data after the sort, since their row numbers have
    // moved.
    const std::vector<int> selected = f.list.SelectedRows();
    ASSERT_EQ(selected.size(), 2u);
    std::vector<std::uint64_t> selectedData;
    for (int row : selected) {
        selectedData.push_back(*f.list.RowData(row));
    }
    std::sort(selectedData.begin(), selectedData.end());
    EXPECT_EQ(selectedData, (std::vector<std::uint64_t>{1002, 1003}));
    // SelectedRow gives the first entry of SelectedRows.
    EXPECT_EQ(f.list.SelectedRow(), selected.front());
    EXPECT_EQ(*f.list.RowData(f.list.currentIndex().row()), 1003u);
    EXPECT_EQ(selectionSignals, 0);  // the selection never changed for the owner
}

TEST(SortListCtrlTest, AClickSortsAscendingThenToggles) {
    FilledList f;
    f.list.show();
    QApplication::processEvents();  // lays the header out
    // The first click on a column sorts it ascending, so port 22 comes first.
    ClickHeading(f.list, 2);
    EXPECT_EQ(f.list.SortColumn(), 2);
    EXPECT_TRUE(f.list.Ascending());
    EXPECT_EQ(f.Column(2)[0], L"22");
    ClickHeading(f.list, 2);
    EXPECT_EQ(f.list.SortColumn(), 2);
    EXPECT_FALSE(f.list.Ascending());
    EXPECT_EQ(f.Column(2)[0], L"6000");
    ClickHeading(f.list, 0);  // another column starts ascending
    EXPECT_EQ(f.list.SortColumn(), 0);
    EXPECT_TRUE(f.list.Ascending());
    // The header's own mark follows the list's sort state.
    EXPECT_EQ(f.list.SortHeader()->SortColumn(), 0);
    EXPECT_TRUE(f.list.SortHeader()->Ascending());
    ClickHeading(f.list, 0);
    EXPECT_FALSE(f.list.SortHeader()->Ascending());
    f.ExpectRowsMatchRecords();
}

TEST(SortListCtrlTest, ASortKeepsTheScrollPosition) {
    CSortListCtrl list;
    list.resize(300, 200);
    ASSERT_TRUE(list.InsertColumnsFromSpec(L"Port,100"));
    for (int i = 0; i < 200; ++i) {
        // 7919 is coprime to 1000, so the 200 values are distinct and scattered, and sorting moves
        // nearly every row.
        list.AddRow({std::to_wstring((i * 7919) % 1000)}, static_cast<std::uint64_t>(i));
    }
    list.show();
    QApplication::processEvents();
    // The range must exceed 50 so that the value set next is not clamped.
    ASSERT_GT(list.verticalScrollBar()->maximum(), 50);
    list.verticalScrollBar()->setValue(50);
    ASSERT_TRUE(list.SortByColumn(0, true));
    QApplication::processEvents();
    // The check comes after processing events, so a deferred scroll or relayout would show up.
    EXPECT_EQ(list.verticalScrollBar()->value(), 50);
}

TEST(SortListCtrlTest, FreedAndDeletedRows) {
    FilledList f;
    const int port22 = f.list.FindRow(1000);
    // FreeRowTexts drops the row's stored texts but keeps its data.
    f.list.FreeRowTexts(port22);
    EXPECT_TRUE(f.list.RowTexts(port22).empty());
    EXPECT_EQ(f.list.RowData(port22), 1000u);
    ASSERT_TRUE(f.list.SortByColumn(2, false));  // the freed row reads as empty: 0, last
    EXPECT_EQ(f.list.RowCount(), static_cast<int>(kRecords.size()));
    EXPECT_EQ(f.list.RowData(f.list.RowCount() - 1), 1000u);
    // The item still shows "22", so freeing affects only the stored texts the sort reads, not the
    // displayed item.
    EXPECT_EQ(f.list.topLevelItem(f.list.RowCount() - 1)->text(2), QStringLiteral("22"));

    // DeleteAllRows keeps the columns, so AddRow works again and starts at index 0.
    f.list.DeleteAllRows();
    EXPECT_EQ(f.list.RowCount(), 0);
    EXPECT_EQ(f.list.ColumnCount(), 4);
    EXPECT_EQ(f.list.AddRow(kRecords[0], 5), 0);
}

// A whole set of rows at once: the view hears of one insertion, and the rows
// arrive in the list's order with their data.
TEST(SortListCtrlTest, SetRowsReplacesEveryRowInOneInsertionInTheSortOrder) {
    FilledList f;
    ASSERT_TRUE(f.list.SortByColumn(2, false));  // ports, highest first
    // Setting the current item also selects it here, which the SelectedRow checks below rely on.
    f.list.setCurrentItem(f.list.topLevelItem(0));
    std::vector<CSortListCtrl::Row> rows;
    // Rows are supplied in reverse record order, with data 1005 down to 1000, giving ports 631,
    // 123, 6000 and so on. The result therefore shows they were sorted, not kept in the given
    // order.
    for (std::size_t i = kRecords.size(); i-- > 0;) {
        rows.push_back({kRecords[i], 1000 + i});
    }
    int insertions = 0;
    int inserted = 0;
    // Counts how many insertion batches the model reports and how many rows they cover in total.
    QObject::connect(f.list.model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) {
                         ++insertions;
                         inserted += last - first + 1;
                     });

    EXPECT_FALSE(f.list.SetRows({{{L"sshd", L"TCP"}, 1}}));  // too few texts: nothing changes
    EXPECT_EQ(f.list.RowCount(), static_cast<int>(kRecords.size()));
    // The refused call leaves even the selection as it was.
    EXPECT_EQ(f.list.SelectedRow(), 0);

    ASSERT_TRUE(f.list.SetRows(rows));
    EXPECT_EQ(insertions, 1);
    // One signal reports all six rows.
    EXPECT_EQ(inserted, static_cast<int>(kRecords.size()));
    EXPECT_EQ(f.Column(2),
              (std::vector<std::wstring>{L"6000", L"5353", L"631", L"443", L"123", L"22"}));
    f.ExpectRowsMatchRecords();
    // Replacing the rows clears the selection.
    EXPECT_EQ(f.list.SelectedRow(), -1);

    // An empty set is accepted and empties the list.
    ASSERT_TRUE(f.list.SetRows({}));
    EXPECT_EQ(f.list.RowCount(), 0);
}

// The profile is a scratch INI file, written and then read back as the program reads it.
TEST(SortListCtrlTest, RestoresStoredWidthsOnlyWhenTheyFit) {
    // Builds the stored layout, a count followed by the widths, with each int32 written as four
    // little-endian bytes.
    const auto blob = [](std::initializer_list<std::int32_t> fields) {
        QByteArray bytes;
        for (std::int32_t field : fields) {
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.append(static_cast<char>(static_cast<std::uint32_t>(field) >> shift));
            }
        }
        return bytes;
    };
    const struct {
        const char* what;
        std::optional<QByteArray> stored;
        bool restored;
        std::vector<int> widths;
    } cases[] = {
        {"accepted", blob({4, 150, 50, 80, 100}), true, {150, 50, 80, 100}},
        {"wrong count", blob({3, 150, 50, 80}), false, {120, 60, 70, 90}},
        {"truncated", blob({4, 150, 50, 80, 100}).chopped(2), false, {120, 60, 70, 90}},
        {"missing", std::nullopt, false, {120, 60, 70, 90}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh directory, so no stored value carries over from one case to the
        // next.
        test::TempDir dir;
        const QString path = QString::fromStdString(dir.File("profile.ini").string());
        {
            // The writer's scope ends before the reader opens the file, and QSettings writes its
            // changes out when it is destroyed.
            QSettings writer(path, QSettings::IniFormat);
            if (c.stored) {
                writer.setValue(QStringLiteral("ListCtrls/1001"), *c.stored);
            }
            writer.setValue(QStringLiteral("ListCtrls/1002"), blob({4, 1, 2, 3, 4}));  // not ours
        }
        QSettings profile(path, QSettings::IniFormat);
        FilledList f;
        // In the missing case the 1002 entry would fit four columns, so the defaults staying in
        // place shows that only the entry for the given id is read.
        EXPECT_EQ(f.list.RestoreColumnWidths(profile, 1001), c.restored) << c.what;
        std::vector<int> widths;
        // The widths are read back from the header sections, not from the stored blob.
        for (int i = 0; i < f.list.ColumnCount(); ++i) {
            widths.push_back(f.list.header()->sectionSize(i));
        }
        EXPECT_EQ(widths, c.widths) << c.what;
    }
}

}  // namespace
}  // namespace tv
