#include "meter/meter_engine.h"

#include "base/ipv6_address.h"
#include "log/log.h"
#include "sockets/socket_rows.h"

namespace tv {

MeterEngine::MeterEngine(Platform& platform, const Localizer& localizer, MeterEngineOptions options)
    : m_platform(platform),
      m_localizer(localizer),
      m_options(options),
      m_queue(options.flowQueueBound),
      m_tables(&platform.SocketTables(), [this] { return m_now; }),
      m_snapshot(&platform.ProcessList()),
      m_scaleRule(options.graphWidth),
      m_monitor(std::make_unique<SocketMonitor>(
          [&platform] { return platform.CreatePacketCapture(); }, platform.NetworkAdapters(),
          m_totals, m_queue,
          MonitorOptions{options.countIpv6, [this](const auto& target) { Watching(target); }})) {}

MeterEngine::~MeterEngine() {
    Stop();
}

void MeterEngine::OpenKernelCounting() {
    const bool owners = m_options.accountProcesses && m_options.countOwnersInKernel;
    const bool counter = m_options.countInKernel;
    KernelProgramsResult opened;
    if (owners || counter) {
        opened = m_platform.OpenKernelPrograms(counter, owners);
    }
    if (counter && opened.counter) {
        m_kernelAttachment = opened.counter->Attachment();
        m_monitor = std::make_unique<KernelMonitor>(
            std::move(opened.counter), m_platform.NetworkAdapters(), m_totals, m_queue,
            MonitorOptions{m_options.countIpv6, [this](const auto& target) { Watching(target); }});
        m_captureWay = CaptureWay::kKernel;
        if (!m_options.accountProcesses) {
            // Nothing takes flows: the kernel records none.
            m_queue.KeepRecords(false);
        }
        LogInfo(L"%ls (%ls)", kKernelCaptureText, m_kernelAttachment.c_str());
    } else {
        m_captureReason =
            counter ? opened.counterReason : std::wstring(L"counting in the kernel is turned off");
        m_captureFacility = m_platform.CaptureFacility();
        LogWarning(L"%ls %ls. Not in the kernel: %ls", kPcapCaptureText, m_captureFacility.c_str(),
                   m_captureReason.c_str());
    }
    if (owners) {
        m_kernel = std::move(opened.owners);
        m_attributionReason = std::move(opened.ownersReason);
        if (m_kernel) {
            // Nothing needs the flow records: the kernel counts per owner.
            m_queue.KeepRecords(false);
            LogInfo(L"%ls", kKernelAttributionText);
        } else {
            LogWarning(L"%ls Not in the kernel: %ls", kTablesAttributionText,
                       m_attributionReason.c_str());
        }
    } else if (!m_options.countOwnersInKernel) {
        m_attributionReason = L"counting in the kernel is turned off";
    }
}

bool MeterEngine::Start() {
    if (m_follower) {
        return false;  // once only
    }
    OpenKernelCounting();
    m_follower =
        std::make_unique<NetworkFollower>(m_platform.CreateNetworkChangeWatch(), *m_monitor);
    if (m_monitor->Start() == nullptr) {
        return false;
    }
    // Without it the meter keeps to the interface it started on.
    if (m_follower->Start() == nullptr) {
        LogWarning(L"the network follower thread could not start");
    }
    return true;
}

CaptureStatus MeterEngine::WaitUntilReady() {
    return m_monitor->WaitUntilReady();
}

void MeterEngine::Stop() {
    if (m_follower) {
        m_follower->Stop();
    }
    m_monitor->Stop();
}

void MeterEngine::Watching(const std::optional<CaptureTarget>& target) {
    if (m_kernel) {
        m_kernel->SetRule(target);
    }
}

DirectionBytes MeterEngine::OffloadExtra() {
    // Counted in the kernel, the totals are the bytes on the wire already.
    return m_kernel && m_captureWay == CaptureWay::kPcap ? m_kernel->OffloadExtra()
                                                         : DirectionBytes{};
}

void MeterEngine::StartProcessAccounting() {
    if (!m_accounting) {
        m_accounting = std::make_unique<ProcessTrafficAccounting>(m_tables, m_snapshot);
        if (m_kernel) {
            m_kernelAttribution =
                std::make_unique<KernelAttribution>(*m_kernel, m_snapshot, *m_accounting);
            const DirectionBytes extra = OffloadExtra();
            m_kernelAttribution->Start(m_totals.totalDownBytes.load() + extra.Recv(),
                                       m_totals.totalUpBytes.load() + extra.Send());
        }
    }
}

MeterSnapshot MeterEngine::Tick(std::uint32_t now) {
    m_now = now;
    MeterSnapshot s;
    s.tick = ++m_ticks;
    s.tickCount = now;

    // Read before the capture is taken, so that it holds every packet whose
    // hidden headers are in it.
    const DirectionBytes extra = OffloadExtra();
    // The capture takes what the OS holds now, so that the tick sees every
    // packet that arrived before it.
    m_monitor->CatchUp();

    // 1. Flow records go to the accounting once it runs (by the tables; the
    //    kernel's counts need none); until then they are dropped. The lock is
    //    held for the whole drain.
    const bool byTables = m_accounting && !m_kernelAttribution;
    s.flowRecords = m_queue.Drain(
        now,
        [this, byTables](const FlowInfo& record) {
            if (byTables) {
                m_accounting->AccountFlow(record);
            }
        },
        [this, now, byTables] {
            if (byTables) {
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
    s.downTotal = m_totals.totalDownBytes.load() + extra.Recv();
    s.upTotal = m_totals.totalUpBytes.load() + extra.Send();
    s.downTotalIpv6 = m_totals.ipv6DownBytes.load() + extra.recv6;
    s.upTotalIpv6 = m_totals.ipv6UpBytes.load() + extra.send6;
    if (m_kernelAttribution) {
        // The owners' counts after the capture was taken: a packet received
        // reaches the capture before its socket, so every one the totals hold
        // is in them.
        m_kernelAttribution->Update(s.downTotal, s.upTotal);
        m_accounting->UpdateProcessTraffic(now);
    }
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

    s.attribution = AttributionWay();
    s.attributionReason = m_attributionReason;
    s.captureWay = m_captureWay;
    s.captureAttachment = m_kernelAttachment;
    s.captureReason = m_captureReason;
    s.captureFacility = m_captureFacility;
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
    s.droppedPackets = m_monitor->DroppedPackets();
    if (!m_monitor->IsReady()) {
        s.captureState = CaptureState::kStarting;
        return;
    }
    s.interfaceName = m_monitor->InterfaceName();
    s.address = m_monitor->AddressText();
    s.mask = m_monitor->MaskText();
    if (const std::optional<CaptureTarget> target = m_monitor->Target()) {
        for (const Ipv6Address& a : target->ipv6Addresses) {
            s.ipv6Addresses.push_back(FormatIPv6(a));
        }
    }
    s.moves = m_monitor->Moves();
    const CaptureStatus status = m_monitor->Status();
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
    const DirectionBytes extra = OffloadExtra();
    MeterTotals totals;
    totals.downTotal = m_totals.totalDownBytes.load() + extra.Recv();
    totals.upTotal = m_totals.totalUpBytes.load() + extra.Send();
    totals.downTotalIpv6 = m_totals.ipv6DownBytes.load() + extra.recv6;
    totals.upTotalIpv6 = m_totals.ipv6UpBytes.load() + extra.send6;
    totals.droppedPackets = m_monitor->DroppedPackets();
    totals.flowLoss = m_queue.Lost();
    return totals;
}

std::vector<SocketRow> MeterEngine::SocketRows() {
    return BuildSocketRows(m_tables, m_snapshot);
}

}  // namespace tv
