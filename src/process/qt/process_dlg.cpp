#include "process/qt/process_dlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>

#include "controls/qt/qt_text.h"
#include "controls/qt/report_look.h"
#include "controls/qt/sort_header_ctrl.h"
#include "controls/qt/sort_list_ctrl.h"
#include "log/log.h"
#include "process/process_columns.h"

namespace tv {
namespace {

constexpr int kListId = 1001;

bool HasTraffic(const ProcessInfo& info) {
    return info.llSendBytes != 0 || info.llRecvBytes != 0;
}

}  // namespace

ProcessDlg::ProcessDlg(const Localizer& localizer, QWidget* parent)
    : CResizableDialog(res::IDD_PROCESS_DIALOG, parent), m_localizer(localizer) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
}

void ProcessDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        EndDialog(QDialog::Accepted);
        return;
    }
    CResizableDialog::keyPressEvent(event);
}

bool ProcessDlg::OnInitDialog() {
    // 1. The kit: resizable from here on, never smaller than now.
    CResizableDialog::OnInitDialog();
    // 2. The list follows every edge.
    m_listCtrl = new CSortListCtrl(this);
    m_listCtrl->CreateFromPlaceholder(kListId, this);
    AddAnchor(m_listCtrl, kTopLeft, kBottomRight);
    // 3. Grid lines, whole rows selected, headings that can be dragged.
    ApplyReportLook(*m_listCtrl);
    // 4. The localised headings; 5. their widths.
    std::wstring spec;
    for (const std::wstring& heading : m_localizer.LocalizeEach(kProcessHeadingKeys)) {
        spec += heading + L",0;";
    }
    m_listCtrl->InsertColumnsFromSpec(spec);
    connect(m_listCtrl, &QTreeWidget::itemSelectionChanged, this, &ProcessDlg::OnItemChanged);
    ResizeColumns();
    // The columns share the list's width out again whenever it changes.
    FollowListWidth(*m_listCtrl, [this] { ResizeColumns(); });
    // 6. Centred on the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
    // 7.
    setWindowTitle(ToQString(m_localizer.Localize(L"Processes internet traffic information")));
    // 8.
    m_bInitialized = true;
    return true;
}

void ProcessDlg::ResizeColumns() {
    if (m_listCtrl == nullptr) {
        return;
    }
    const auto widths = ProcessColumnWidths(m_listCtrl->viewport()->width());
    for (int column = 0; column < kProcessColumns; ++column) {
        m_listCtrl->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    }
}

void ProcessDlg::RefreshList(const std::vector<ProcessInfo>& processes,
                             const ProcessInfo& unattributed) {
    if (m_listCtrl == nullptr) {
        return;
    }
    // Where the user had scrolled to stays, rather than jumping to the top
    // at every tick.
    const int scrolledTo = m_listCtrl->verticalScrollBar()->value();
    m_listCtrl->setUpdatesEnabled(false);
    // All rows in one step, in the order of the column last clicked.
    m_rowNames.clear();
    std::vector<CSortListCtrl::Row> rows;
    rows.reserve(processes.size() + 1);
    auto add = [this, &rows](const ProcessInfo& info) {
        rows.push_back({ProcessRowTexts(info), m_rowNames.size()});
        m_rowNames.push_back(info.strName);
    };
    for (const ProcessInfo& info : processes) {  // in name order
        add(info);
    }
    if (HasTraffic(unattributed)) {
        add(unattributed);
    }
    m_listCtrl->SetRows(std::move(rows));
    if (HasTraffic(unattributed) && !m_strUnattributedTip.empty()) {
        // It says what the row holds, and how the meter finds each byte's program.
        const std::uint64_t last = m_rowNames.size() - 1;
        for (int row = 0; row < m_listCtrl->RowCount(); ++row) {
            if (m_listCtrl->RowData(row) == last) {
                QTreeWidgetItem* item = m_listCtrl->topLevelItem(row);
                for (int column = 0; column < m_listCtrl->columnCount(); ++column) {
                    item->setToolTip(column, ToQString(m_strUnattributedTip));
                }
                break;
            }
        }
    }
    // The selection goes back to the executable it was on; the row index
    // alone would land on another one once a name sorts in before it.
    int select = -1;
    if (!m_strSelectedName.empty()) {
        for (int row = 0; row < m_listCtrl->RowCount(); ++row) {
            if (m_rowNames[static_cast<std::size_t>(*m_listCtrl->RowData(row))] ==
                m_strSelectedName) {
                select = row;
                break;
            }
        }
    }
    if (select == -1 && m_iCurrentSelectRow != -1 && m_listCtrl->RowCount() > 0) {
        select = std::min(m_iCurrentSelectRow, m_listCtrl->RowCount() - 1);
    }
    m_listCtrl->verticalScrollBar()->setValue(scrolledTo);
    if (select != -1) {
        QTreeWidgetItem* item = m_listCtrl->topLevelItem(select);
        m_listCtrl->setCurrentItem(item);  // selected and focused
        m_listCtrl->scrollToItem(item);
    }
    m_listCtrl->setUpdatesEnabled(true);
}

void ProcessDlg::OnItemChanged() {
    // An item losing its selection (a rebuild starts with that) keeps the
    // last selected row and executable.
    const int row = m_listCtrl->SelectedRow();
    if (row != -1) {
        m_iCurrentSelectRow = row;
        if (const auto data = m_listCtrl->RowData(row); data && *data < m_rowNames.size()) {
            m_strSelectedName = m_rowNames[static_cast<std::size_t>(*data)];
        }
    }
    LogDebug(L"this->m_iCurrentSelectRow = %d\n", m_iCurrentSelectRow);
}

}  // namespace tv
