/*
 * Runs the usage history window on the window's thread while every read happens on the keeper's
 * thread. Ask sends a numbered question to the keeper; its callback runs ReadMonthView there,
 * leaves the answer in the shared Mailbox under its lock and queues ShowDeliveredView back on the
 * window's thread. ShowView drops any answer whose number is not the latest, so a slow reply never
 * replaces a newer choice. The month box, chart clicks and the whole-month button all go through
 * ChooseMonth or ChooseDay, which set m_month and m_day and ask again; the timer repeats the same
 * question while the window is visible.
 */
#include "history/qt/history_dlg.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "base/wide_text.h"
#include "controls/qt/qt_text.h"
#include "controls/qt/report_look.h"
#include "controls/qt/sort_list_ctrl.h"
#include "history/history_texts.h"
#include "history/qt/usage_chart.h"

namespace tv {
namespace {

// The numbers of the template's controls that OnInitDialog looks up; the chart's and the list's
// are placeholders replaced by real widgets.
constexpr int kMonthsId = 1001;
constexpr int kStatusId = 1002;
constexpr int kChartId = 1003;
constexpr int kCaptionId = 1004;
constexpr int kWholeMonthId = 1005;
constexpr int kListId = 1006;
// The last of the three byte columns that ResizeColumns sizes alike; the list starts sorted by it,
// descending.
constexpr int kTotalColumn = 3;

}  // namespace

HistoryDlg::HistoryDlg(HistoryKeeper& keeper, const Localizer& localizer, QWidget* parent)
    : CResizableDialog(res::IDD_HISTORY_DIALOG, parent), m_keeper(keeper), m_localizer(localizer) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The mailbox learns its window only here; callbacks read this pointer under the lock and
    // queue nothing while it is null.
    m_mailbox->window = this;
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &HistoryDlg::Refresh);
}

HistoryDlg::~HistoryDlg() {
    // An answer still on its way is dropped.
    std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->window = nullptr;
}

void HistoryDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return or Enter closes the window here rather than pressing the focused button.
        EndDialog(QDialog::Accepted);
        return;
    }
    CResizableDialog::keyPressEvent(event);
}

bool HistoryDlg::OnInitDialog() {
    CResizableDialog::OnInitDialog();
    m_cboMonths = qobject_cast<QComboBox*>(GetDlgItem(kMonthsId));
    m_lblStatus = qobject_cast<QLabel*>(GetDlgItem(kStatusId));
    m_lblCaption = qobject_cast<QLabel*>(GetDlgItem(kCaptionId));
    m_btnWholeMonth = qobject_cast<QPushButton*>(GetDlgItem(kWholeMonthId));
    // A missing control fails the initialisation before any connection is made.
    if (m_cboMonths == nullptr || m_lblStatus == nullptr || m_lblCaption == nullptr ||
        m_btnWholeMonth == nullptr) {
        return false;
    }
    m_chart = new CUsageChart(this);
    // The placeholder is deleted, and the chart takes its place and number.
    m_chart->CreateFromPlaceholder(kChartId, this);
    m_list = new CSortListCtrl(this);
    m_list->CreateFromPlaceholder(kListId, this);
    m_lblStatus->setWordWrap(true);
    m_btnWholeMonth->setAutoDefault(false);
    // The chart and the list share the height; the list follows every side.
    AddAnchor(m_lblStatus, kTopLeft, kTopRight);
    // The point {100, 50} ties the chart's bottom, the caption, the button and the list's top to
    // half the dialog's height.
    AddAnchor(m_chart, kTopLeft, AnchorPoint{100, 50});
    AddAnchor(m_lblCaption, AnchorPoint{0, 50});
    AddAnchor(m_btnWholeMonth, AnchorPoint{100, 50});
    AddAnchor(m_list, AnchorPoint{0, 50}, kBottomRight);
    ApplyReportLook(*m_list);
    std::wstring spec;
    // ResizeColumns assumes four columns with the name first, so the heading keys must keep that
    // order.
    for (const std::wstring& heading : m_localizer.LocalizeEach(kHistoryExecutableHeadingKeys)) {
        spec += heading + L",0;";
    }
    m_list->InsertColumnsFromSpec(spec);
    m_list->SortByColumn(kTotalColumn, false);  // the busiest first
    ResizeColumns();
    // Each change of the list's width re-runs the split.
    FollowListWidth(*m_list, [this] { ResizeColumns(); });

    connect(m_cboMonths, &QComboBox::currentIndexChanged, this, [this](int index) {
        // m_filling stops the clear and addItem calls in ShowView from asking again, and clear()
        // reports index -1.
        if (!m_filling && index >= 0) {
            // The item data is the plan month start's day number, stored in ShowView.
            ChooseMonth(DateOfDayNumber(m_cboMonths->itemData(index).toLongLong()));
        }
    });
    connect(m_chart, &CUsageChart::DayClicked, this, [this](int day) {
        // A second click on the day picked goes back to the whole month.
        ChooseDay(day == m_chart->SelectedDay() ? -1 : day);
    });
    connect(m_btnWholeMonth, &QPushButton::clicked, this, [this] { ChooseDay(-1); });

    // Centred on the primary screen; without one the window keeps its place.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
    setWindowTitle(ToQString(m_localizer.Localize(kUsageHistoryText)));
    m_btnWholeMonth->setText(ToQString(m_localizer.Localize(L"Whole month")));
    // Shows the keeper's status before any view has arrived, while m_shown is still empty.
    ShowStatus();
    return true;
}

void HistoryDlg::ResizeColumns() {
    if (m_list == nullptr) {
        return;
    }
    // The name takes what the three byte columns leave.
    const int width = m_list->viewport()->width();
    // A viewport 500 wide gives each byte column 100 and the name 200.
    const int bytes = width / 5;
    m_list->setColumnWidth(0, width - 3 * bytes);
    for (int column = 1; column <= 3; ++column) {
        m_list->setColumnWidth(column, bytes);
    }
}

void HistoryDlg::showEvent(QShowEvent* event) {
    CResizableDialog::showEvent(event);
    // Reads at once on showing, then once every kRefreshMs.
    Refresh();
    m_refresh.start();
}

void HistoryDlg::hideEvent(QHideEvent* event) {
    CResizableDialog::hideEvent(event);
    m_refresh.stop();  // nobody sees it: nothing is read for it
}

void HistoryDlg::Refresh() {
    // With no month chosen, the keeper's current month is asked for, so an open window follows the
    // change of month.
    Ask(m_month.value_or(m_keeper.Status().monthStart), m_day);
}

void HistoryDlg::ChooseMonth(HistoryDate month) {
    m_month = month;
    m_day.reset();
    Ask(month, std::nullopt);
}

void HistoryDlg::ChooseDay(int day) {
    // With no month chosen yet, the month last shown becomes the chosen one, so later refreshes
    // keep the month this day belongs to.
    const HistoryDate month = m_month.value_or(m_shown.month);
    m_month = month;
    if (day < 0) {
        m_day.reset();
    } else {
        // day counts from the plan month's first day, so 0 is the start day itself.
        m_day = AddDays(month, day);
    }
    if (m_chart != nullptr) {
        // The selection is drawn at once, before the answer arrives.
        m_chart->SetSelectedDay(day);
    }
    Ask(month, m_day);
}

void HistoryDlg::Ask(HistoryDate month, std::optional<HistoryDate> day) {
    // The number is captured by value; ShowView compares it with m_request, which any later
    // question raises.
    const std::uint64_t request = ++m_request;
    // The current month and the start day are read here on the window's thread and copied into the
    // callback, which touches only the mailbox.
    const HistoryDate current = m_keeper.Status().monthStart;
    const int startDay = m_keeper.Options().monthStartDay;
    m_keeper.Ask([mailbox = m_mailbox, request, month, day, current, startDay](
                     HistoryQuery* query, const HistoryError& error) {
        // The view is read before the lock is taken, so the window's thread waits only for the
        // handover.
        HistoryMonthView view = ReadMonthView(query, error, month, day, current, startDay);
        std::lock_guard lock(mailbox->mutex);
        if (HistoryDlg* window = mailbox->window) {
            // A newer answer replaces one not yet shown; the mailbox holds at most one.
            mailbox->view = std::move(view);
            mailbox->request = request;
            // Invoking by name needs ShowDeliveredView to be Q_INVOKABLE, as the header declares
            // it.
            QMetaObject::invokeMethod(window, "ShowDeliveredView", Qt::QueuedConnection);
        }
    });
}

void HistoryDlg::ShowDeliveredView() {
    std::optional<HistoryMonthView> view;
    std::uint64_t request = 0;
    {
        std::lock_guard lock(m_mailbox->mutex);
        // The swap leaves the mailbox empty, so a second queued call for the same answer finds
        // nothing to show.
        view.swap(m_mailbox->view);
        request = m_mailbox->request;
    }
    if (view) {
        ShowView(std::move(*view), request);
    }
}

void HistoryDlg::ShowView(HistoryMonthView view, std::uint64_t request) {
    if (request != m_request) {
        return;  // a later question is on its way
    }
    m_shown = std::move(view);
    // The months to choose from, the one shown chosen.
    m_filling = true;
    m_cboMonths->clear();
    for (const HistoryDate& month : m_shown.months) {
        m_cboMonths->addItem(QString::fromStdString(PlanMonthText(month)),
                             QVariant::fromValue<qlonglong>(DayNumber(month)));
        if (month == m_shown.month) {
            m_cboMonths->setCurrentIndex(m_cboMonths->count() - 1);
        }
    }
    m_filling = false;
    const HistoryStatus status = m_keeper.Status();
    m_chart->SetDays(m_shown.days, status.limitBytes, m_localizer.Localize(L"Limit"));
    m_chart->SetSelectedDay(
        m_shown.day ? static_cast<int>(DayNumber(*m_shown.day) - DayNumber(m_shown.month)) : -1);
    std::vector<CSortListCtrl::Row> rows;
    for (std::size_t i = 0; i < m_shown.executables.size(); ++i) {
        // Each row keeps i, its index into m_shown.executables.
        rows.push_back({HistoryExecutableTexts(m_shown.executables[i], m_localizer), i});
    }
    m_list->SetRows(std::move(rows));
    const std::string period =
        m_shown.day ? HistoryDateText(*m_shown.day) : PlanMonthText(m_shown.month);
    m_lblCaption->setText(
        ToQString(m_localizer.Localize(L"Executables") + L": " + FromUtf8(period)));
    // The button is enabled only while a single day is shown.
    m_btnWholeMonth->setEnabled(m_shown.day.has_value());
    ShowStatus();
    emit viewShown();
}

void HistoryDlg::ShowStatus() {
    if (m_lblStatus == nullptr) {
        return;
    }
    const HistoryStatus status = m_keeper.Status();
    std::wstring text = MonthUseText(m_localizer, status.monthBytes, status.limitBytes) + L"\n" +
                        RecentUseText(m_localizer, status.todayBytes, status.weekBytes);
    // Why nothing is recorded, or why nothing can be shown.
    std::wstring why;
    switch (status.recording) {
        case HistoryRecording::kOtherMeter:
            why = m_localizer.Localize(kOtherMeterRecordsText);
            break;
        case HistoryRecording::kOff:
            why = m_localizer.Localize(kRecordingOffText);
            break;
        case HistoryRecording::kProblem:
            why = m_localizer.Localize(HistoryProblemText(status.error.problem));
            break;
        default:
            break;
    }
    // The recording state's reason comes first; a view's own error is shown only when there is
    // none, and an error of kind kMissing never is.
    if (why.empty() && !m_shown.error.ok() && m_shown.error.problem != HistoryProblem::kMissing) {
        why = m_localizer.Localize(HistoryProblemText(m_shown.error.problem));
    }
    if (!why.empty()) {
        text += L"\n" + why;
    }
    m_lblStatus->setText(ToQString(text));
}

QString HistoryDlg::StatusText() const {
    return m_lblStatus != nullptr ? m_lblStatus->text() : QString();
}

QString HistoryDlg::ListCaption() const {
    return m_lblCaption != nullptr ? m_lblCaption->text() : QString();
}

}  // namespace tv
