// SocketInfoDlg (Win32): the window "Sockets information" (template 132).
// The machine's sockets with their owners in the sortable list, read on a
// thread of their own (SocketRowsWorker) at "Refresh" and every 5 seconds
// while "Auto refresh" is ticked and the window is shown; "End Process" ends
// the selected socket's process after a confirmation. The selection stays
// on its socket across refreshes. Closing the window hides it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/localize.h"
#include "controls/win32/resizable_dialog.h"
#include "controls/win32/sort_list_ctrl.h"
#include "platform/platform.h"
#include "platform/process_control.h"
#include "sockets/socket_row.h"
#include "sockets/socket_rows_worker.h"

namespace tv {

class SocketInfoDlg : public CResizableDialog {
  public:
    static constexpr UINT WM_SOCKETS_READ = WM_APP + 11;
    static constexpr int kRefreshCommand = 32777;
    static constexpr int kEndProcessCommand = 32778;

    // The platform and the localizer must outlive the window.
    SocketInfoDlg(Platform& platform, const Localizer& localizer);
    ~SocketInfoDlg() override;

    CSortListCtrl& List() { return m_list; }
    void RefreshSockets();

  protected:
    bool OnInitDialog() override;
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnSize(int width, int height) override;
    void OnOK() override;
    void OnClose() override;

  private:
    struct DeliveredSockets {
        std::vector<SocketRow> rows;
        std::vector<CSortListCtrl::Row> lines;
    };
    void ShowSockets(DeliveredSockets delivered);
    void ResizeColumns();
    void OnEndProcess();
    void OnAutoRefresh();
    void OnContextMenu(int x, int y);
    void ArmTimer(UINT ms);
    void ShowInformation(const std::wstring& text);
    void OnEndWatch();

    Platform& m_platform;
    const Localizer& m_localizer;
    CSortListCtrl m_list;
    bool m_bAutoRefresh = true;
    bool m_bInitialized = false;
    int m_iCurrentSelectRow = -1;
    std::vector<SocketRow> m_vecSockets;
    // A process "End Process" ended: its socket's line is not selected again.
    std::uint32_t m_dwEndedPid = 0;
    // The process told to end, watched until it is gone (or said not to be).
    std::unique_ptr<OpenedProcess> m_pEnding;
    ULONGLONG m_endingSince = 0;
    std::mutex m_deliveredMutex;
    std::optional<DeliveredSockets> m_delivered;
    // Last: its thread delivers to the members above, so it stops first.
    SocketRowsWorker m_worker;
};

}  // namespace tv
