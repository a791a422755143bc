// HistoryDlg: the window "Usage history". A month chosen from those kept,
// the month's use against the plan's limit (and why nothing is recorded,
// when so), a bar chart of its days, and a sortable list of the executables
// of the month or of the day clicked in the chart. What it shows is read on
// the history keeper's thread and handed over as a value: the window never
// waits for the file. Shown, it reads afresh every minute, as often as the
// file is written. Closing it only hides it.
#pragma once

#include <QTimer>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/localize.h"
#include "controls/qt/resizable_dialog.h"
#include "history/history_keeper.h"
#include "history/history_month_view.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace tv {

class CSortListCtrl;
class CUsageChart;

class HistoryDlg : public CResizableDialog {
    Q_OBJECT

  public:
    static constexpr int kRefreshMs = 60000;

    // The keeper and the localizer must outlive the window. Create() builds it hidden.
    HistoryDlg(HistoryKeeper& keeper, const Localizer& localizer, QWidget* parent);
    ~HistoryDlg() override;

    // Reads the month shown (the current one at first) afresh.
    void Refresh();
    // Shows the month (a plan month's first day), for the whole month.
    void ChooseMonth(HistoryDate month);
    // The executables of one day of the month shown (-1: of the whole month).
    void ChooseDay(int day);

    QComboBox* Months() const { return m_cboMonths; }
    CUsageChart* Chart() const { return m_chart; }
    CSortListCtrl* List() const { return m_list; }
    QString StatusText() const;
    QString ListCaption() const;
    // The view last shown.
    const HistoryMonthView& Shown() const { return m_shown; }

  signals:
    // A view read on the keeper's thread has been shown.
    void viewShown();

  protected:
    bool OnInitDialog() override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Where answers cross to the window: handed over under the mailbox's
    // lock, then the window's thread is woken; once the window goes, none
    // does.
    struct Mailbox {
        std::mutex mutex;
        HistoryDlg* window = nullptr;
        std::optional<HistoryMonthView> view;  // the latest answer not yet shown
        std::uint64_t request = 0;             // the question it answers
    };

    void Ask(HistoryDate month, std::optional<HistoryDate> day);
    Q_INVOKABLE void ShowDeliveredView();
    void ShowView(HistoryMonthView view, std::uint64_t request);
    void ShowStatus();
    void ResizeColumns();

    HistoryKeeper& m_keeper;
    const Localizer& m_localizer;
    std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();
    QComboBox* m_cboMonths = nullptr;        // 1001
    QLabel* m_lblStatus = nullptr;           // 1002
    CUsageChart* m_chart = nullptr;          // 1003
    QLabel* m_lblCaption = nullptr;          // 1004
    QPushButton* m_btnWholeMonth = nullptr;  // 1005
    CSortListCtrl* m_list = nullptr;         // 1006
    QTimer m_refresh;
    std::uint64_t m_request = 0;         // the latest question; older answers are dropped
    std::optional<HistoryDate> m_month;  // chosen; none: the current one
    std::optional<HistoryDate> m_day;
    HistoryMonthView m_shown;
    bool m_filling = false;  // while the month list is filled anew
};

}  // namespace tv
