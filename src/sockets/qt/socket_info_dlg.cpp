#include "sockets/qt/socket_info_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include "controls/qt/qt_text.h"
#include "controls/qt/report_look.h"
#include "controls/qt/resource_menu.h"
#include "log/log.h"
#include "process/end_process.h"
#include "sockets/socket_columns.h"

namespace tv {
namespace {

constexpr int kListId = 1001;
constexpr int kRefreshId = 1002;
constexpr int kEndProcessId = 1003;
constexpr int kAutoRefreshId = 1004;

}  // namespace

SocketInfoDlg::SocketInfoDlg(Platform& platform, const Localizer& localizer, QSettings& profile,
                             QWidget* parent)
    : CResizableDialog(res::IDD_SOCKETS_DIALOG, parent),
      m_platform(platform),
      m_localizer(localizer),
      m_profile(profile),
      m_worker(platform.SocketTables(), platform.ProcessList(),
               [this](std::vector<SocketRow> rows) {
                   // The lines' texts are made here, off the window's thread.
                   DeliveredSockets delivered{std::move(rows), {}};
                   delivered.lines.resize(delivered.rows.size());
                   for (std::size_t i = 0; i < delivered.rows.size(); ++i) {
                       // Each line carries the index of its row, whatever the order.
                       delivered.lines[i] = {SocketRowTexts(delivered.rows[i]), i};
                   }
                   // From the reader's thread to the window's, as a value. The rows
                   // cross under a lock of ours and only a plain notice crosses
                   // through Qt's queue, so the hand-over is visible to the thread
                   // checker (Qt's own locks are not).
                   {
                       std::lock_guard lock(m_deliveredMutex);
                       m_delivered = std::move(delivered);
                   }
                   QMetaObject::invokeMethod(this, "TakeDeliveredSockets", Qt::QueuedConnection);
               }) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SocketInfoDlg::OnTimer);
    connect(&m_endWatch, &QTimer::timeout, this, &SocketInfoDlg::OnEndWatch);
}

SocketInfoDlg::~SocketInfoDlg() {
    // No delivery may reach the window once its destruction has begun.
    m_worker.Stop();
}

void SocketInfoDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        UpdateData(true);  // OK reads the controls first
        EndDialog(QDialog::Accepted);
        return;
    }
    CResizableDialog::keyPressEvent(event);
}

bool SocketInfoDlg::OnInitDialog() {
    // 1. The kit, and the controls filled from the members.
    CResizableDialog::OnInitDialog();
    m_chkAutoRefresh = qobject_cast<QCheckBox*>(GetDlgItem(kAutoRefreshId));
    m_btnRefresh = qobject_cast<QPushButton*>(GetDlgItem(kRefreshId));
    m_btnEndProcess = qobject_cast<QPushButton*>(GetDlgItem(kEndProcessId));
    if (m_chkAutoRefresh == nullptr || m_btnRefresh == nullptr || m_btnEndProcess == nullptr) {
        return false;
    }
    m_listSockets = new CSortListCtrl(this);
    m_listSockets->CreateFromPlaceholder(kListId, this);
    UpdateData(false);
    for (QPushButton* button : {m_btnRefresh, m_btnEndProcess}) {
        button->setAutoDefault(false);  // no button is the default one
        button->setDefault(false);
    }
    connect(m_btnRefresh, &QPushButton::clicked, this, &SocketInfoDlg::OnRefresh);
    connect(m_btnEndProcess, &QPushButton::clicked, this, &SocketInfoDlg::OnEndProcess);
    connect(m_chkAutoRefresh, &QCheckBox::clicked, this, &SocketInfoDlg::OnAutoRefresh);
    connect(m_listSockets, &QTreeWidget::itemSelectionChanged, this, &SocketInfoDlg::OnItemChanged);
    // 2. Anchors.
    AddAnchor(m_listSockets, kTopLeft, kBottomRight);
    AddAnchor(kAutoRefreshId, kBottomLeft);
    AddAnchor(kRefreshId, kBottomRight);
    AddAnchor(kEndProcessId, kBottomRight);
    // 3. The list's look.
    ApplyReportLook(*m_listSockets);
    // 4. Columns, stored widths, then the shared-out widths.
    m_listSockets->InsertColumnsFromSpec(SocketHeadingsSpec(m_localizer));
    m_listSockets->RestoreColumnWidths(m_profile, kListId);
    ResizeColumns();
    // The columns share the list's width out again whenever it changes.
    FollowListWidth(*m_listSockets, [this] { ResizeColumns(); });
    // 5. Centred on the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
    // 6.
    m_bInitialized = true;
    // 7. The first refresh a second from now.
    if (m_bAutoRefresh) {
        m_timer.start(kFirstRefreshMs);
    }
    // 8. Texts.
    setWindowTitle(ToQString(m_localizer.Localize(L"Sockets information")));
    m_btnEndProcess->setText(ToQString(m_localizer.Localize(L"End Process")));
    m_btnRefresh->setText(ToQString(m_localizer.Localize(L"Refresh")));
    m_chkAutoRefresh->setText(ToQString(m_localizer.Localize(L"Auto refresh")));
    return true;
}

void SocketInfoDlg::UpdateData(bool saveAndValidate) {
    if (m_chkAutoRefresh == nullptr) {
        return;
    }
    if (saveAndValidate) {
        m_bAutoRefresh = m_chkAutoRefresh->isChecked();
    } else {
        m_chkAutoRefresh->setChecked(m_bAutoRefresh);
    }
}

void SocketInfoDlg::ResizeColumns() {
    if (m_listSockets == nullptr) {
        return;
    }
    const auto widths = SocketColumnWidths(m_listSockets->viewport()->width());
    for (int column = 0; column < kSocketColumns; ++column) {
        m_listSockets->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    }
}

void SocketInfoDlg::OnTimer() {
    // One tick of the chain: it goes on while the flag is set and the window
    // can be seen.
    if (m_bAutoRefresh && isVisible()) {
        RefreshSockets();
        m_timer.start(kAutoRefreshMs);
    }
}

void SocketInfoDlg::closeEvent(QCloseEvent* event) {
    m_bAutoRefresh = false;
    CResizableDialog::closeEvent(event);
}

void SocketInfoDlg::changeEvent(QEvent* event) {
    CResizableDialog::changeEvent(event);
    // The window loses the focus as it is closed: the box, still ticked, is
    // read again only while the window is shown, so that the close holds.
    if (event->type() == QEvent::ActivationChange && isVisible()) {
        UpdateData(true);
    }
}

void SocketInfoDlg::hideEvent(QHideEvent* event) {
    CResizableDialog::hideEvent(event);
    // Closed, hidden by Enter or Escape, or minimised: nobody sees the list,
    // so no table is read for it; showing the window starts again.
    m_timer.stop();
}

void SocketInfoDlg::showEvent(QShowEvent* event) {
    CResizableDialog::showEvent(event);
    // Shown again with the box still ticked: the refreshes the box promises
    // start again (hiding ended their chain).
    UpdateData(true);
    if (m_bInitialized && m_bAutoRefresh && !m_timer.isActive()) {
        m_timer.start(kFirstRefreshMs);
    }
}

void SocketInfoDlg::OnRefresh() {
    RefreshSockets();
}

void SocketInfoDlg::OnAutoRefresh() {
    const bool wasOn = m_bAutoRefresh;
    UpdateData(true);
    if (!wasOn && m_bAutoRefresh) {
        m_timer.start(kAutoRefreshMs);
    }
}

void SocketInfoDlg::OnItemChanged() {
    const int row = m_listSockets->SelectedRow();
    if (row != -1) {
        m_iCurrentSelectRow = row;
    }
}

void SocketInfoDlg::RefreshSockets() {
    m_worker.Request();
}

void SocketInfoDlg::TakeDeliveredSockets() {
    std::optional<DeliveredSockets> delivered;
    {
        std::lock_guard lock(m_deliveredMutex);
        delivered.swap(m_delivered);
    }
    // A later read may have replaced rows whose notice is still queued; the
    // newest are shown once.
    if (delivered) {
        ShowSockets(std::move(*delivered));
    }
}

void SocketInfoDlg::ShowSockets(DeliveredSockets delivered) {
    // The socket the selection is on, to select it again below.
    std::optional<SocketRow> selected;
    if (const int row = m_listSockets->SelectedRow(); row != -1) {
        if (const auto data = m_listSockets->RowData(row); data && *data < m_vecSockets.size()) {
            selected = m_vecSockets[static_cast<std::size_t>(*data)];
        }
    }
    // 1.
    m_vecSockets = std::move(delivered.rows);
    // 2. Where the list was scrolled to.
    const int top = m_listSockets->verticalScrollBar()->value();
    const int across = m_listSockets->horizontalScrollBar()->value();
    m_listSockets->setUpdatesEnabled(false);
    // 3-5. All lines in one step, in the order the list is sorted by.
    m_listSockets->SetRows(std::move(delivered.lines));
    // 6. The same socket where it is still there, else the same position;
    // but nothing once the socket went with a process "End Process" ended:
    // the line at its position belongs to another process, which a second
    // press would offer to end.
    int select = -1;
    bool endedWithItsProcess = false;
    if (selected) {
        for (std::size_t i = 0; i < m_vecSockets.size(); ++i) {
            if (SameSocket(m_vecSockets[i], *selected)) {
                select = m_listSockets->FindRow(i);
                break;
            }
        }
        endedWithItsProcess = select == -1 && selected->dwPid == m_dwEndedPid;
        if (select == -1 || selected->dwPid != m_dwEndedPid) {
            m_dwEndedPid = 0;
        }
    }
    if (endedWithItsProcess) {
        m_iCurrentSelectRow = -1;
    } else if (select == -1 && m_iCurrentSelectRow != -1 && m_listSockets->RowCount() > 0) {
        select = std::min(m_iCurrentSelectRow, m_listSockets->RowCount() - 1);
    }
    if (select != -1) {
        m_listSockets->setCurrentItem(m_listSockets->topLevelItem(select));
    }
    // 7. Back to where it was.
    m_listSockets->verticalScrollBar()->setValue(top);
    m_listSockets->horizontalScrollBar()->setValue(across);
    m_listSockets->setUpdatesEnabled(true);
    // 8.
    m_listSockets->show();
    emit socketsShown();
}

std::unique_ptr<QMenu> SocketInfoDlg::BuildContextMenu() {
    return BuildResourceMenu(
        res::IDR_SOCKETS_CONTEXT_MENU,
        [this](const res::MenuItem& item) {
            return m_localizer.Localize(item.command == kRefreshCommand ? L"Refresh"
                                                                        : L"End Process");
        },
        this, [this](int command) { OnCommand(command); });
}

void SocketInfoDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The same menu wherever the click was.
    if (std::unique_ptr<QMenu> menu = BuildContextMenu()) {
        menu->exec(event->globalPos());
    }
}

bool SocketInfoDlg::OnCommand(int command) {
    switch (command) {
        case kRefreshCommand:
            OnRefresh();
            return true;
        case kEndProcessCommand:
            OnEndProcess();
            return true;
        default:
            return false;
    }
}

int SocketInfoDlg::ShowInformation(const std::wstring& text) {
    QMessageBox box(QMessageBox::NoIcon, ToQString(m_localizer.Localize(L"Information")),
                    ToQString(text), QMessageBox::Ok, this);
    return box.exec();
}

void SocketInfoDlg::OnEndProcess() {
    // 1.
    const int line = m_listSockets->SelectedRow();
    const auto data = line == -1 ? std::nullopt : m_listSockets->RowData(line);
    if (!data || *data >= m_vecSockets.size()) {
        LogDebug(L"No items were selected!");
        return;
    }
    // 2. The row the line shows, found through the line's data.
    const SocketRow row = m_vecSockets[static_cast<std::size_t>(*data)];
    // 3-6. Opened, checked to still be that executable, confirmed, ended. The
    // window does not wait for the end: it watches for it.
    EndProcessOutcome outcome = EndProcessOutcome::kNotOpened;
    std::unique_ptr<OpenedProcess> process =
        OpenProcessToEnd(m_platform.Processes(), row.dwPid, row.strProcessName, outcome);
    if (process) {
        QMessageBox box(QMessageBox::NoIcon, ToQString(m_localizer.Localize(L"Confirmation")),
                        ToQString(EndProcessQuestion(m_localizer, row.strProcessName)),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        if (box.exec() != QMessageBox::Ok) {
            outcome = EndProcessOutcome::kCancelled;
        } else if (!process->Terminate()) {
            outcome = EndProcessOutcome::kTerminateFailed;
        } else {
            outcome = EndProcessOutcome::kEnded;
        }
    }
    // Ended, or found gone: its lines go at the next refresh, and the
    // selection with them.
    if (outcome == EndProcessOutcome::kEnded || outcome == EndProcessOutcome::kNotOpened ||
        outcome == EndProcessOutcome::kAlreadyExited) {
        m_dwEndedPid = row.dwPid;
    }
    switch (outcome) {
        case EndProcessOutcome::kEnded:
            // 7. Half a second for the process's sockets to go.
            QTimer::singleShot(kRefreshAfterEndMs, this, &SocketInfoDlg::RefreshSockets);
            WatchTheEnd(std::move(process));
            break;
        case EndProcessOutcome::kNotOpened:
        case EndProcessOutcome::kAlreadyExited:
            // 4.
            ShowInformation(EndProcessFailureText(m_localizer, EndProcessOutcome::kNotOpened));
            RefreshSockets();
            break;
        case EndProcessOutcome::kTerminateFailed:
        case EndProcessOutcome::kOwnProcess:
        case EndProcessOutcome::kDidNotEnd:
            // 8.
            ShowInformation(EndProcessFailureText(m_localizer, outcome));
            break;
        case EndProcessOutcome::kCancelled:
            break;
    }
}

void SocketInfoDlg::WatchTheEnd(std::unique_ptr<OpenedProcess> process) {
    // Told to end is not ended: a process may ignore it (the first process
    // of a container) or take long to go. Looked at now and then, so that
    // the window never waits for it.
    m_pEnding = std::move(process);
    m_endingSince.start();
    m_endWatch.start(kEndWatchPeriodMs);
}

void SocketInfoDlg::OnEndWatch() {
    if (!m_pEnding || m_pEnding->HasExited()) {
        m_endWatch.stop();
        m_pEnding.reset();
        return;
    }
    if (m_endingSince.elapsed() >= kEndProcessWaitMs) {
        m_endWatch.stop();
        m_pEnding.reset();
        ShowInformation(EndProcessFailureText(m_localizer, EndProcessOutcome::kDidNotEnd));
    }
}

}  // namespace tv
