// SocketInfoDlg: the window "Sockets information". The machine's TCP and UDP
// sockets with their owners in a sortable list, a "Refresh" and an "End
// Process" button and an "Auto refresh" box that refreshes every 5 seconds.
// The list is read on a thread of its own and arrives as values, so the
// window never waits for the tables. Closing it only hides it.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/localize.h"
#include "controls/qt/resizable_dialog.h"
#include "controls/qt/sort_list_ctrl.h"
#include "platform/platform.h"
#include "sockets/socket_row.h"
#include "sockets/socket_rows_worker.h"

class QCheckBox;
class QMenu;
class QPushButton;
class QSettings;

namespace tv {

class SocketInfoDlg : public CResizableDialog {
    Q_OBJECT

  public:
    static constexpr int kRefreshCommand = 32777;
    static constexpr int kEndProcessCommand = 32778;
    static constexpr int kFirstRefreshMs = 1000;
    static constexpr int kAutoRefreshMs = 5000;
    static constexpr int kRefreshAfterEndMs = 500;
    // How often a process told to end is looked at until it has.
    static constexpr int kEndWatchPeriodMs = 50;

    // The platform, the localizer and the profile (where the list's column
    // widths may be stored) must outlive the window. Create() builds it hidden.
    SocketInfoDlg(Platform& platform, const Localizer& localizer, QSettings& profile,
                  QWidget* parent);
    ~SocketInfoDlg() override;

    // Asks for fresh rows; the list is rebuilt when they arrive (socketsShown).
    void RefreshSockets();
    // The seven column widths from the list's width.
    void ResizeColumns();
    // Runs a command of the context menu.
    bool OnCommand(int command);
    // The context menu with its localised texts.
    std::unique_ptr<QMenu> BuildContextMenu();

    CSortListCtrl* List() const { return m_listSockets; }
    const std::vector<SocketRow>& Sockets() const { return m_vecSockets; }
    bool AutoRefresh() const { return m_bAutoRefresh; }
    bool RefreshPending() const { return m_timer.isActive(); }
    int CurrentSelectRow() const { return m_iCurrentSelectRow; }

  signals:
    // The list has been rebuilt from fresh rows.
    void socketsShown();

  protected:
    bool OnInitDialog() override;
    // Enter ends the window as OK does (it is only hidden); Escape as Cancel.
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void OnTimer();
    void OnRefresh();
    void OnAutoRefresh();
    void OnEndProcess();
    void WatchTheEnd(std::unique_ptr<OpenedProcess> process);
    void OnEndWatch();
    void OnItemChanged();
    // Called through the window's event queue after each read.
    Q_INVOKABLE void TakeDeliveredSockets();
    // A read as it crosses to the window: the rows, and the list's lines
    // made from them on the reader's thread.
    struct DeliveredSockets {
        std::vector<SocketRow> rows;
        std::vector<CSortListCtrl::Row> lines;
    };
    // Rebuilds the list from a read (on the window's thread).
    void ShowSockets(DeliveredSockets delivered);
    // Dialog data exchange of the check box.
    void UpdateData(bool saveAndValidate);
    int ShowInformation(const std::wstring& text);

    Platform& m_platform;
    const Localizer& m_localizer;
    QSettings& m_profile;
    CSortListCtrl* m_listSockets = nullptr;  // 1001
    bool m_bAutoRefresh = true;
    bool m_bInitialized = false;
    int m_iCurrentSelectRow = -1;
    // The process "End Process" ended or found gone, while the selection is
    // on one of its sockets; 0 for none.
    std::uint32_t m_dwEndedPid = 0;
    std::vector<SocketRow> m_vecSockets;  // in the order they were read; a row's data is its index
    QCheckBox* m_chkAutoRefresh = nullptr;   // 1004
    QPushButton* m_btnRefresh = nullptr;     // 1002
    QPushButton* m_btnEndProcess = nullptr;  // 1003
    QTimer m_timer;                          // timer 1, single shot
    // The process "End Process" told to end, watched until it has.
    std::unique_ptr<OpenedProcess> m_pEnding;
    QElapsedTimer m_endingSince;
    QTimer m_endWatch;
    std::mutex m_deliveredMutex;
    std::optional<DeliveredSockets> m_delivered;  // the newest read, not yet shown
    // Last: its thread delivers to this window, so it is stopped first.
    SocketRowsWorker m_worker;
};

}  // namespace tv
