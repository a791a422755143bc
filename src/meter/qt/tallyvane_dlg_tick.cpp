// The sampling timer of the meter window.
#include <QMessageBox>

#include "app/config.h"
#include "app/localize.h"
#include "capture/flow_queue.h"
#include "capture/traffic_totals.h"
#include "controls/qt/qt_text.h"
#include "meter/qt/tallyvane_dlg.h"
#include "platform/host.h"

namespace tv {

void CTallyvaneDlg::OnTimer() {
    // Single shot: the tick never overlaps itself, and the period runs from
    // the end of one tick to the start of the next.
    SampleTick();
    const TallyvaneConfig* config = GetConfig();
    m_timer.start(config != nullptr ? config->m_iInterval : TallyvaneConfig{}.m_iInterval);
}

void CTallyvaneDlg::SampleTick() {
    // 1. Flow records go to the process window's accounting once that window
    //    exists; until then they are dropped.
    DrainFlowQueueTo({}, {});

    // 2. Sample.
    m_ullCurrentDownBytes = totalDownBytes.load();
    m_ullCurrentUpBytes = totalUpBytes.load();
    m_dwCurrentTick = CurrentHost().TickCount();

    // 3-6, 8. Speeds, texts and tooltip; the current sample becomes the previous.
    const SpeedSample sample =
        m_sampler.Sample(m_ullCurrentDownBytes, m_ullCurrentUpBytes, m_dwCurrentTick);
    m_strDownSpeed = sample.downText;
    m_strUpSpeed = sample.upText;
    m_strTooltip = sample.tooltip;

    // 7. Labels.
    UpdateData(false);

    // 9. Scale.
    const GraphScale scale = ScaleForSpeeds(s_iStoredScale, sample.downSample, sample.upSample);

    // 10. Graph range.
    m_graph.SetRange(0, scale.scale);
    m_graph.SetTopLabel(scale.label);
    m_graph.Redraw();

    // 11. Graph samples: download is series 0, upload series 1.
    m_graph.AppendSample(sample.downSample, 0);
    m_graph.AppendSample(sample.upSample, 1);
    m_graph.Redraw();
    s_iStoredScale = m_graph.PeakSample();

    // 12. Tray, with the reason when capture could not start.
    CheckCaptureStatus();
    UpdateTrayIcon(m_strCaptureFailure.empty() ? m_strTooltip
                                               : m_strTooltip + L"\n" + m_strCaptureFailure);

    // 13. The process window is created here once it exists in the program.
}

void CTallyvaneDlg::CheckCaptureStatus() {
    if (!m_strCaptureFailure.empty() || !m_monitor.IsReady()) {
        return;
    }
    const CaptureStatus status = m_monitor.Status();
    if (status.ok()) {
        return;
    }
    // Zero speeds alone would hide the failure: say why, once.
    m_strCaptureFailure = DescribeCaptureFailure(status);
    auto* box = new QMessageBox(QMessageBox::Warning, ToQString(Localize(L"Tallyvane")),
                                ToQString(m_strCaptureFailure), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_pCaptureFailureBox = box;
    box->open();
}

}  // namespace tv
