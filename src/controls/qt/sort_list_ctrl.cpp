/*
 * A report-form list that does its own sorting, with a CSortHeaderCtrl as its header. Each row is
 * a SortListRow that keeps its own copies of its texts and a 64-bit value for its owner. Qt's
 * sorting is off. A heading click calls SortByColumn, which stores the column and direction, moves
 * the header's mark, and reorders the existing items through MoveRows. SetRows instead builds all
 * its rows already in the current order. Both orders come from OrderOf, which hands the keys and a
 * locale collation to SortedRowOrder. CreateFromPlaceholder puts the list in place of a template
 * control. Column widths come from a heading text or from stored settings.
 */
#include "controls/qt/sort_list_ctrl.h"

#include <QCollator>
#include <QItemSelection>
#include <QLocale>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <algorithm>
#include <numeric>

#include "controls/column_widths.h"
#include "controls/heading_spec.h"
#include "controls/qt/dialog_template.h"
#include "controls/qt/qt_text.h"
#include "controls/qt/sort_header_ctrl.h"
#include "controls/sort_rules.h"

namespace tv {
namespace {

// This type lets AsRow tell the list's own rows apart from any other item.
constexpr int kRowType = QTreeWidgetItem::UserType + 1;

// A row as the list adds it: its own copies of its texts and the owner's data.
// The view reads the texts from the copies, made into Qt's text only for the
// rows it paints, so a row costs one allocation and no per-column storage.
class SortListRow : public QTreeWidgetItem {
  public:
    SortListRow(std::vector<std::wstring> texts, std::uint64_t data)
        : QTreeWidgetItem(kRowType), texts_(std::move(texts)), data_(data) {}

    QVariant data(int column, int role) const override {
        // Once the texts are freed, every role is read from the base item's storage instead of the
        // copies.
        if (!freed_ && (role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 &&
            static_cast<std::size_t>(column) < texts_.size()) {
            return ToQString(texts_[static_cast<std::size_t>(column)]);
        }
        // Other roles and columns beyond the copies come from the base item.
        return QTreeWidgetItem::data(column, role);
    }

    // The texts stay shown, from Qt's own storage, once the copies go.
    void FreeTexts() {
        if (freed_) {
            return;
        }
        std::vector<std::wstring> texts;
        // freed_ is set before setText, so the data calls that setText may cause already read Qt's
        // storage. After this, texts_ is empty, so RowTexts returns nothing and sorting sees empty
        // keys for the row.
        texts.swap(texts_);
        freed_ = true;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            setText(static_cast<int>(i), ToQString(texts[i]));
        }
    }

    std::vector<std::wstring> texts_;
    std::uint64_t data_;
    bool freed_ = false;
};

SortListRow* AsRow(QTreeWidgetItem* item) {
    // The type is checked first, so the static_cast is only applied to items the list created.
    return item != nullptr && item->type() == kRowType ? static_cast<SortListRow*>(item) : nullptr;
}

std::wstring_view SortKey(QTreeWidgetItem* item, int column) {
    const SortListRow* row = AsRow(item);
    // An item of another type, a freed row or a column past the row's texts gives an empty key.
    if (row == nullptr || static_cast<std::size_t>(column) >= row->texts_.size()) {
        return {};
    }
    return row->texts_[static_cast<std::size_t>(column)];
}

}  // namespace

CSortListCtrl::CSortListCtrl(QWidget* parent)
    : QTreeWidget(parent), m_header(new CSortHeaderCtrl(this)) {
    // The tree widget's header is replaced by the sorting header, which is a child of the list.
    setHeader(m_header);
    // The list sorts itself. Turning Qt's sorting off also makes the headings
    // unclickable, so they are made clickable again after it.
    setSortingEnabled(false);
    m_header->setSectionsClickable(true);
    // The list starts with no columns. InsertColumnsFromSpec is what gives it its columns.
    setColumnCount(0);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    connect(m_header, &QHeaderView::sectionClicked, this, &CSortListCtrl::OnColumnClick);
}

bool CSortListCtrl::CreateFromPlaceholder(int placeholderId, QWidget* parent) {
    if (parent == nullptr) {
        return false;
    }
    QWidget* placeholder = nullptr;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Only direct children of parent are searched, and the list itself is skipped in case it
        // already carries that number.
        if (child != this && ControlIdOf(child) == placeholderId) {
            placeholder = child;
            break;
        }
    }
    if (placeholder == nullptr) {
        return false;
    }
    setParent(parent);
    if (const auto* view = qobject_cast<const QAbstractItemView*>(placeholder)) {
        // An item-view placeholder, such as a single-selection list view from the template, passes
        // its selection mode on.
        setSelectionMode(view->selectionMode());
    }
    SetControlId(this, placeholderId);
    setGeometry(placeholder->geometry());
    // The list takes the placeholder's place in the stacking order, just as it takes its place and
    // number.
    stackUnder(placeholder);
    // Into the placeholder's place in the tab order, which its deletion leaves.
    QWidget::setTabOrder(placeholder, this);
    setVisible(!placeholder->isHidden());
    // With the placeholder deleted, a lookup by its number among parent's children finds only the
    // list.
    delete placeholder;
    return true;
}

bool CSortListCtrl::InsertColumnsFromSpec(const std::wstring& spec) {
    // Columns can be inserted only once. A second call returns false and changes nothing.
    if (m_nColumns != 0) {
        return false;
    }
    const std::vector<ColumnHeading> columns = ParseHeadingsSpec(spec);
    if (columns.empty()) {
        // A text with no ',' gives no columns and still counts as success.
        return true;
    }
    QStringList titles;
    for (const ColumnHeading& column : columns) {
        titles.append(ToQString(column.title));
    }
    setColumnCount(static_cast<int>(columns.size()));
    setHeaderLabels(titles);
    m_nColumns = static_cast<int>(columns.size());
    for (int i = 0; i < m_nColumns; ++i) {
        // Each width is clamped to the header's range. For example, "-5" becomes 0.
        m_header->resizeSection(i, std::clamp(columns[static_cast<std::size_t>(i)].width, 0,
                                              m_header->maximumSectionSize()));
    }
    return true;
}

int CSortListCtrl::AddRow(const std::vector<std::wstring>& texts, std::uint64_t data) {
    // A row must have exactly one text per column. It is appended at the end and is not placed by
    // the current sort.
    if (m_nColumns == 0 || texts.size() != static_cast<std::size_t>(m_nColumns)) {
        return -1;
    }
    addTopLevelItem(new SortListRow(texts, data));
    return topLevelItemCount() - 1;
}

bool CSortListCtrl::SetRows(std::vector<Row> rows) {
    const auto columns = static_cast<std::size_t>(m_nColumns);
    // If any row has the wrong number of texts, the whole batch is rejected and the list is left
    // unchanged.
    if (std::any_of(rows.begin(), rows.end(),
                    [columns](const Row& row) { return row.texts.size() != columns; })) {
        return false;
    }
    std::vector<std::size_t> order;
    // New rows follow the current sort column and direction. With no sort column, or fewer than
    // two rows, they keep the order given.
    if (m_nSortColumn >= 0 && rows.size() >= 2) {
        std::vector<std::wstring_view> keys(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            keys[i] = rows[i].texts[static_cast<std::size_t>(m_nSortColumn)];
        }
        order = OrderOf(keys, m_bAscending);
    } else {
        order.resize(rows.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (std::size_t from : order) {
        // The texts are moved out of rows into the items, so rows holds only empty texts
        // afterwards.
        items.append(new SortListRow(std::move(rows[from].texts), rows[from].data));
    }
    // One reset and one insertion for the view, whatever the number of rows.
    clear();
    // Any earlier rows are replaced, not added to.
    addTopLevelItems(items);
    return true;
}

void CSortListCtrl::FreeRowTexts(int row) {
    // A row number out of range gives a null item and does nothing.
    if (SortListRow* item = AsRow(topLevelItem(row))) {
        item->FreeTexts();
    }
}

void CSortListCtrl::DeleteAllRows() {
    // Each row's copies go with the row.
    clear();
}

bool CSortListCtrl::SortByColumn(int column, bool ascending) {
    // An out-of-range column changes neither the stored sort nor the mark.
    if (column < 0 || column >= m_nColumns) {
        return false;
    }
    m_nSortColumn = column;
    m_bAscending = ascending;
    m_header->SetSortMark(column, ascending);
    // With fewer than two rows, only the mark moves.
    if (topLevelItemCount() >= 2) {
        MoveRows(RowOrderBy(column, ascending));
    }
    return true;
}

std::vector<std::size_t> CSortListCtrl::RowOrderBy(int column, bool ascending) const {
    // The keys are read in the current row order, so each index in the result is a current row
    // number.
    const auto count = static_cast<std::size_t>(topLevelItemCount());
    std::vector<std::wstring_view> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys[i] = SortKey(topLevelItem(static_cast<int>(i)), column);
    }
    return OrderOf(keys, ascending);
}

std::vector<std::size_t> CSortListCtrl::OrderOf(const std::vector<std::wstring_view>& keys,
                                                bool ascending) {
    const std::size_t count = keys.size();
    // Each row's text is made a QString once, when the text rule first needs it.
    QCollator collator(QLocale::system());
    // Case-sensitive collation keeps "a" and "A" from comparing equal.
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::vector<QString> texts(count);
    std::vector<bool> converted(count, false);
    const auto textOf = [&](std::size_t row) -> const QString& {
        if (!converted[row]) {
            texts[row] =
                QString::fromWCharArray(keys[row].data(), static_cast<qsizetype>(keys[row].size()));
            converted[row] = true;
        }
        return texts[row];
    };
    // The result lists the row indices in sorted order. The collator's three-way result is the
    // text comparison given to SortedRowOrder.
    return SortedRowOrder(keys, ascending, [&](std::size_t a, std::size_t b) {
        return collator.compare(textOf(a), textOf(b));
    });
}

void CSortListCtrl::MoveRows(const std::vector<std::size_t>& order) {
    // The rows move as items, so their texts and data go with them; the
    // selection, the current row and the scroll position are put back.
    const int count = topLevelItemCount();
    // The selection is remembered by old row number, because takeChildren below empties the
    // selection model.
    std::vector<bool> wasSelected(static_cast<std::size_t>(count), false);
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        wasSelected[static_cast<std::size_t>(index.row())] = true;
    }
    const QModelIndex current = currentIndex();
    const int scroll = verticalScrollBar()->value();

    // The owner sees no selection come and go on the way.
    const QSignalBlocker blocker(this);
    // takeChildren removes the items without deleting them. order[i] names the old row that
    // becomes row i. For example, with {2, 0, 1}, old row 2 moves to the top.
    const QList<QTreeWidgetItem*> taken = invisibleRootItem()->takeChildren();
    QList<QTreeWidgetItem*> sorted;
    sorted.reserve(count);
    for (std::size_t from : order) {
        sorted.append(taken[static_cast<qsizetype>(from)]);
    }
    addTopLevelItems(sorted);

    // Runs of selected rows become one range each.
    QItemSelection selection;
    const int lastColumn = std::max(0, columnCount() - 1);
    int row = 0;
    while (row < count) {
        // A new row is selected when its old row was. For example, with old rows 0 and 2 selected
        // and order {2, 0, 1}, new rows 0 and 1 are selected, which makes one range.
        if (!wasSelected[order[static_cast<std::size_t>(row)]]) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < count && wasSelected[order[static_cast<std::size_t>(row)]]) {
            ++row;
        }
        // Each range spans column 0 to the last column, so whole rows are selected.
        selection.select(model()->index(first, 0), model()->index(row - 1, lastColumn));
    }
    if (!selection.isEmpty()) {
        selectionModel()->select(selection, QItemSelectionModel::Select);
    }
    if (current.isValid()) {
        const auto it =
            std::find(order.begin(), order.end(), static_cast<std::size_t>(current.row()));
        selectionModel()->setCurrentIndex(
            model()->index(static_cast<int>(it - order.begin()), current.column()),
            QItemSelectionModel::NoUpdate);
    }
    // Laying out the items now gives the scroll bar its new range before the old position is set
    // back.
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(scroll);
}

void CSortListCtrl::OnColumnClick(int column) {
    // Clicking the sort column flips the direction, while any other column starts ascending.
    SortByColumn(column, column == m_nSortColumn ? !m_bAscending : true);
}

bool CSortListCtrl::RestoreColumnWidths(QSettings& profile, int controlId) {
    profile.beginGroup(QStringLiteral("ListCtrls"));
    // Widths are stored in the group "ListCtrls" under the control number.
    const QByteArray stored = profile.value(QString::number(controlId)).toByteArray();
    profile.endGroup();
    const auto widths =
        ParseStoredColumnWidths(reinterpret_cast<const std::uint8_t*>(stored.constData()),
                                static_cast<std::size_t>(stored.size()), m_nColumns);
    // When the stored value cannot be read for this many columns, the current widths stay as they
    // are.
    if (!widths) {
        return false;
    }
    for (int i = 0; i < m_nColumns; ++i) {
        // Stored widths are clamped the same way as the widths from the heading text.
        m_header->resizeSection(i, std::clamp((*widths)[static_cast<std::size_t>(i)], 0,
                                              m_header->maximumSectionSize()));
    }
    return true;
}

std::optional<std::uint64_t> CSortListCtrl::RowData(int row) const {
    if (const SortListRow* item = AsRow(topLevelItem(row))) {
        // A row number out of range, or an item the list did not create, gives no value.
        return item->data_;
    }
    return std::nullopt;
}

std::vector<std::wstring> CSortListCtrl::RowTexts(int row) const {
    if (const SortListRow* item = AsRow(topLevelItem(row))) {
        // This returns a copy, which is empty after FreeRowTexts.
        return item->texts_;
    }
    return {};
}

int CSortListCtrl::FindRow(std::uint64_t data) const {
    // The search is linear, and the first row with the value wins when several share it.
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (const SortListRow* item = AsRow(topLevelItem(row)); item && item->data_ == data) {
            return row;
        }
    }
    return -1;
}

int CSortListCtrl::SelectedRow() const {
    const std::vector<int> rows = SelectedRows();
    // The lowest selected row number, since SelectedRows sorts them.
    return rows.empty() ? -1 : rows.front();
}

std::vector<int> CSortListCtrl::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // selectedRows follows the order of selection, so the row numbers are sorted into ascending
    // order here.
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace tv
