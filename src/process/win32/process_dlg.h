// ProcessDlg (Win32): the per-executable traffic window (template 130). It
// lists what the meter's tick hands it (one row per executable name, and
// one for traffic without an owner) in the sortable list; closing it only
// hides it. The selection stays on the executable it was on across
// refreshes; the unattributed row's tip says what it holds.
#pragma once

#include <string>
#include <vector>

#include "base/localize.h"
#include "controls/win32/resizable_dialog.h"
#include "controls/win32/sort_list_ctrl.h"
#include "process/process_info.h"

namespace tv {

class ProcessDlg : public CResizableDialog {
  public:
    // The localizer must outlive the window.
    explicit ProcessDlg(const Localizer& localizer);

    // Rebuilds the rows: the executables in name order (or in the order of
    // the column last clicked), then the unattributed traffic when there is
    // any.
    void RefreshList(const std::vector<ProcessInfo>& processes, const ProcessInfo& unattributed);
    void SetUnattributedTip(const std::wstring& tip) { m_strUnattributedTip = tip; }
    CSortListCtrl& List() { return m_list; }

  protected:
    bool OnInitDialog() override;
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnSize(int width, int height) override;

  private:
    void ResizeColumns();

    const Localizer& m_localizer;
    CSortListCtrl m_list;
    // The names the rows show; a row's data is its index here.
    std::vector<std::wstring> m_rowNames;
    std::size_t m_unattributedRow = SIZE_MAX;
    int m_iCurrentSelectRow = -1;
    std::wstring m_strSelectedName;  // the executable the selection follows
    std::wstring m_strUnattributedTip;
    bool m_bInitialized = false;
};

}  // namespace tv
