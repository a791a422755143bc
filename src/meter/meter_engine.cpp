#include "meter/meter_engine.h"

#include "base/ipv6_address.h"
#include "log/log.h"
#include "sockets/socket_rows.h"

namespace tv {

MeterEngine::MeterEngine(Platform& platform, const Localizer& localizer, MeterEngineOptions options)
    : m_localizer(localizer),
      m_options(options),
      m_queue(options.flowQueueBound),
      m_tables(&platform.SocketTables(), [this] { return m_now; }),
      m_snapshot(&platform.ProcessList()),
      m_scaleRule(options.graphWidth),
      m_monitor([&platform] { return platform.CreatePacketCapture(); }, platform.NetworkAdapters(),
                m_totals, m_queue, MonitorOptions{options.countIpv6}),
      m_follower(platform.CreateNetworkChangeWatch(), m_monitor) {}

MeterEngine::~MeterEngine() {
    Stop();
}

bool MeterEngine::Start() {
    if (m_monitor.Start() == nullptr) {
        return false;
    }
    // Without it the meter keeps to the interface it started on.
    if (m_follower.Start() == nullptr) {
        LogWarning(L"the network follower thread could not start");
    }
    return true;
}

CaptureStatus MeterEngine::WaitUntilReady() {
    return m_monitor.WaitUntilReady();
}

void MeterEngine::Stop() {
    m_follower.Stop();
    m_monitor.Stop();
}

void MeterEngine::StartProcessAccounting() {
    if (!m_accounting) {
        m_accounting = std::make_unique<ProcessTrafficAccounting>(m_tables, m_snapshot);
    }
}

MeterSnapshot MeterEngine::Tick(std::uint32_t now) {
    m_now = now;
    MeterSnapshot s;
    s.tick = ++m_ticks;
    s.tickCount = now;

    // The capture takes what the OS holds now, so that the tick sees every
    // packet that arrived before it.
    m_monitor.CatchUp();

    // 1. Flow records go to the accounting once it runs; until then they are
    //    dropped. The lock is held for the whole drain.
    s.flowRecords = m_queue.Drain(
        now,
        [this](const FlowInfo& record) {
            if (m_accounting) {
                m_accounting->AccountFlow(record);
            }
        },
        [this, now] {
            if (m_accounting) {
                m_accounting->UpdateProcessTraffic(now);
            }
        });
    const FlowLoss fresh = m_queue.TakeNewLoss();
    if (fresh.records > 0) {
        // Once per tick, however many records the bound dropped.
        LogWarning(L"queueFlowInfo.size() > MAX_COUNT: %llu flow records of %llu bytes dropped",
                   static_cast<unsigned long long>(fresh.records),
                   static_cast<unsigned long long>(fresh.bytes));
    }
    s.flowLoss = m_queue.Lost();

    // 2-8. Totals, speeds, texts and tooltip.
    s.downTotal = m_totals.totalDownBytes.load();
    s.upTotal = m_totals.totalUpBytes.load();
    s.downTotalIpv6 = m_totals.ipv6DownBytes.load();
    s.upTotalIpv6 = m_totals.ipv6UpBytes.load();
    const SpeedSample sample = m_sampler.Sample(s.downTotal, s.upTotal, now);
    s.downSpeed = sample.downSpeed;
    s.upSpeed = sample.upSpeed;
    s.downText = sample.downText;
    s.upText = sample.upText;
    s.downSample = sample.downSample;
    s.upSample = sample.upSample;

    // 9-11. The scale, and the samples entering the graph.
    s.scale = m_scaleRule.Next(sample.downSample, sample.upSample);

    FillCapture(s);
    s.tooltip = SpeedTooltip(m_localizer, s.downText, s.upText);
    if (!s.captureFailure.empty()) {
        // Zero speeds alone would hide the failure.
        s.tooltip += L"\n" + s.captureFailure;
    } else if (s.captureState == CaptureState::kNoInterface) {
        s.tooltip += L"\n" + m_localizer.Localize(kNoInterfaceText);
    }

    if (m_accounting) {
        s.processesAccounted = true;
        s.processes.reserve(m_accounting->Records().size());
        for (const auto& [name, info] : m_accounting->Records()) {
            s.processes.push_back(info);
        }
        s.unattributed = m_accounting->Unattributed();
        s.unattributed.strName = m_localizer.Localize(kUnattributedName);
    }
    // 13. The accounting starts at the end of the first tick.
    if (m_options.accountProcesses) {
        StartProcessAccounting();
    }
    return s;
}

MeterSnapshot MeterEngine::CaptureView() const {
    MeterSnapshot s;
    FillCapture(s);
    return s;
}

void MeterEngine::FillCapture(MeterSnapshot& s) const {
    s.droppedPackets = m_monitor.DroppedPackets();
    if (!m_monitor.IsReady()) {
        s.captureState = CaptureState::kStarting;
        return;
    }
    s.interfaceName = m_monitor.InterfaceName();
    s.address = m_monitor.AddressText();
    s.mask = m_monitor.MaskText();
    if (const std::optional<CaptureTarget> target = m_monitor.Target()) {
        for (const Ipv6Address& a : target->ipv6Addresses) {
            s.ipv6Addresses.push_back(FormatIPv6(a));
        }
    }
    s.moves = m_monitor.Moves();
    const CaptureStatus status = m_monitor.Status();
    if (status.ok()) {
        s.captureState = CaptureState::kCapturing;
        return;
    }
    if (status.error == CaptureError::NoAddress) {
        s.captureState = CaptureState::kNoInterface;  // waiting, not failed
        return;
    }
    s.captureState = CaptureState::kFailed;
    s.captureFailure = DescribeCaptureFailure(status);
}

MeterTotals MeterEngine::Totals() {
    MeterTotals totals;
    totals.downTotal = m_totals.totalDownBytes.load();
    totals.upTotal = m_totals.totalUpBytes.load();
    totals.downTotalIpv6 = m_totals.ipv6DownBytes.load();
    totals.upTotalIpv6 = m_totals.ipv6UpBytes.load();
    totals.droppedPackets = m_monitor.DroppedPackets();
    totals.flowLoss = m_queue.Lost();
    return totals;
}

std::vector<SocketRow> MeterEngine::SocketRows() {
    return BuildSocketRows(m_tables, m_snapshot);
}

}  // namespace tv
