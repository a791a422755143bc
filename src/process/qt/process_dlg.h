// ProcessDlg: the per-executable traffic window. It lists what the meter's
// tick hands it (one row per executable name, and one for traffic without
// an owner) in a sortable list; closing it only hides it. The selection stays
// on the executable it was on across refreshes.
#pragma once

#include <string>
#include <vector>

#include "base/localize.h"
#include "controls/qt/resizable_dialog.h"
#include "process/process_info.h"

namespace tv {

class CSortListCtrl;

class ProcessDlg : public CResizableDialog {
    Q_OBJECT

  public:
    // The localizer must outlive the window. Create() builds it hidden.
    ProcessDlg(const Localizer& localizer, QWidget* parent);

    // Rebuilds the rows: the executables in name order (or in the order of
    // the column last clicked), then the unattributed traffic when there is
    // any.
    void RefreshList(const std::vector<ProcessInfo>& processes, const ProcessInfo& unattributed);
    // What the unattributed row's tooltip says (what it holds, and how the
    // meter finds each byte's program); shown from the next refresh on.
    void SetUnattributedTip(const std::wstring& tip) { m_strUnattributedTip = tip; }
    // A fifth of the list's width for each column.
    void ResizeColumns();

    CSortListCtrl* List() const { return m_listCtrl; }
    int CurrentSelectRow() const { return m_iCurrentSelectRow; }

  protected:
    bool OnInitDialog() override;
    // Enter ends the window as OK does (it is only hidden); Escape as Cancel.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnItemChanged();

    const Localizer& m_localizer;
    CSortListCtrl* m_listCtrl = nullptr;  // 1001, a child of the window
    // The names the rows show; a row's data is its index here.
    std::vector<std::wstring> m_rowNames;
    int m_iCurrentSelectRow = -1;
    std::wstring m_strSelectedName;  // the executable the selection follows
    std::wstring m_strUnattributedTip;
    bool m_bInitialized = false;
};

}  // namespace tv
