// The meter window's side of the ticks: the engine ticks on the ticker's
// thread, and each snapshot is shown here, on the window's thread.
#include <QMessageBox>

#include "controls/qt/qt_text.h"
#include "history/history_texts.h"
#include "log/log.h"
#include "meter/attribution_text.h"
#include "meter/qt/tallyvane_dlg.h"
#include "meter/window_rules.h"
#include "process/byte_format.h"

namespace tv {

void CTallyvaneDlg::SampleTick() {
    MeterSnapshot snapshot = m_ticker.TickNow();
    if (m_pHistory != nullptr) {
        m_pHistory->Take(snapshot);
    }
    ShowSnapshot(snapshot);
}

void CTallyvaneDlg::ShowDeliveredSnapshots() {
    std::deque<MeterSnapshot> delivered;
    {
        std::lock_guard lock(m_deliveredMutex);
        delivered.swap(m_delivered);
    }
    for (const MeterSnapshot& snapshot : delivered) {
        ShowSnapshot(snapshot);
    }
}

void CTallyvaneDlg::ShowSnapshot(const MeterSnapshot& snapshot) {
    if (m_bTornDown) {
        return;  // queued before the ticker stopped
    }
    // 1-9, 13. The engine's tick did the flow records, the speeds and their
    // texts, the tooltip and the scale, for a graph as wide as ours.
    m_strDownSpeed = snapshot.downText;
    m_strUpSpeed = snapshot.upText;
    m_strTooltip = snapshot.tooltip;
    ShowMonthUse();
    // What is being measured, for a user who wonders.
    if (std::wstring watching = MonitoringText(snapshot); watching != m_strMonitoring) {
        m_strMonitoring = std::move(watching);
        setToolTip(ToQString(m_strMonitoring));
    }

    // 7. Labels.
    UpdateData(false);

    // 10. Graph range.
    m_graph.SetRange(0, snapshot.scale.scale);
    m_graph.SetTopLabel(snapshot.scale.label);
    m_graph.Redraw();

    // 11. Graph samples: download is series 0, upload series 1.
    m_graph.AppendSample(snapshot.downSample, 0);
    m_graph.AppendSample(snapshot.upSample, 1);
    m_graph.Redraw();

    // 12. Tray, with the reason when capture could not start.
    ShowCaptureFailure(snapshot);
    PublishMetrics(snapshot);
    UpdateTrayIcon(m_strTooltip);

    // The per-executable rows, while their window is shown; the window
    // itself is made at the end of the first tick.
    if (m_pProcessDlg && m_pProcessDlg->isVisible()) {
        m_pProcessDlg->SetUnattributedTip(
            UnattributedTooltip(m_localizer, snapshot.attribution, snapshot.attributionReason));
        m_pProcessDlg->RefreshList(snapshot.processes, snapshot.unattributed);
    }
    if (!m_pProcessDlg) {
        CreateProcessDlg();
    }
    m_lastSnapshot = snapshot;
}

void CTallyvaneDlg::ShowMonthUse() {
    if (m_pHistory == nullptr) {
        return;
    }
    const HistoryStatus status = m_pHistory->Status();
    if (status.limitBytes == 0) {
        return;  // no plan: nothing to hold the month against
    }
    m_strTooltip += L"\n" + MonthUseText(m_localizer, status.monthBytes, status.limitBytes);
    const int reached = m_pHistory->TakeLimitNotice();
    if (reached == 0) {
        return;
    }
    m_strLastLimitNotice = m_localizer.Localize(reached >= 100 ? kReached100Text : kReached80Text) +
                           L" " + FormatBytes(static_cast<std::int64_t>(status.monthBytes)) +
                           L" / " + FormatBytes(static_cast<std::int64_t>(status.limitBytes));
    LogInfo(L"%ls", m_strLastLimitNotice.c_str());
    if (m_pTray != nullptr) {
        m_pTray->showMessage(
            ToQString(m_localizer.Localize(kUsageHistoryText)), ToQString(m_strLastLimitNotice),
            reached >= 100 ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    }
}

void CTallyvaneDlg::ShowCaptureFailure(const MeterSnapshot& snapshot) {
    if (!m_strCaptureFailure.empty() || snapshot.captureState != CaptureState::kFailed) {
        return;
    }
    // Zero speeds alone would hide the failure: say why, once.
    m_strCaptureFailure = snapshot.captureFailure;
    auto* box = new QMessageBox(QMessageBox::Warning, ToQString(m_localizer.Localize(L"Tallyvane")),
                                ToQString(m_strCaptureFailure), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_pCaptureFailureBox = box;
    box->open();
}

void CTallyvaneDlg::SetMetrics(MetricsEndpoint* endpoint, const std::wstring& problem) {
    m_pMetrics = endpoint;
    m_strMetricsProblem = problem;
    if (endpoint != nullptr) {
        MetricsOptions options;
        options.maxExecutables = static_cast<std::size_t>(m_config.m_iMetricsExecutables);
        options.version = TALLYVANE_VERSION;
        m_metricsExporter = std::make_unique<MetricsExporter>(options);
    }
}

void CTallyvaneDlg::PublishMetrics(const MeterSnapshot& snapshot) {
    if (m_pMetrics != nullptr) {
        m_pMetrics->Publish(m_metricsExporter->Update(snapshot));
    }
    if (m_strMetricsProblem.empty()) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, ToQString(m_localizer.Localize(L"Tallyvane")),
                                ToQString(m_strMetricsProblem), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_pMetricsProblemBox = box;
    m_strMetricsProblem.clear();
    box->open();
}

}  // namespace tv
