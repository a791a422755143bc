// MeterEngine: one running meter. It owns the packet monitor and its thread,
// the byte totals, the flow queue, the connection tables and process snapshot,
// the per-executable accounting, the speed sampler and the graph's scale rule;
// each Tick does the whole sampling step once and returns a MeterSnapshot.
// The desktop window and the terminal meter are faces over it.
//
// Tick, SocketRows and the set-up calls belong to one thread (the face's);
// the capture runs on the monitor's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/config.h"
#include "base/localize.h"
#include "capture/flow_queue.h"
#include "capture/kernel_monitor.h"
#include "capture/network_follower.h"
#include "capture/socket_monitor.h"
#include "capture/traffic_totals.h"
#include "meter/graph_scale_rule.h"
#include "meter/meter_snapshot.h"
#include "meter/sampling.h"
#include "platform/platform.h"
#include "process/kernel_attribution.h"
#include "process/process_traffic.h"
#include "sockets/socket_row.h"
#include "tables/connection_tables.h"
#include "tables/process_snapshot.h"

namespace tv {

struct MeterEngineOptions {
    // Attribute traffic to executables from the second tick on, as the
    // desktop meter does once its process window exists. Off: the flow
    // records are drained and dropped, and the tables are never asked.
    bool accountProcesses = true;
    // The most flow records that wait between two ticks.
    std::size_t flowQueueBound = MAX_COUNT;
    // The client width of the graph whose peak carries the scale.
    int graphWidth = GraphScaleRule::kDefaultGraphWidth;
    // Count IPv6 traffic as well as IPv4.
    bool countIpv6 = true;
    // With the accounting: have the kernel count each packet for the program
    // whose socket it is, where the platform can; else the socket tables.
    bool countOwnersInKernel = true;
    // Have the kernel count the totals where the packets pass, where the
    // platform can; else capture the packets and count them here.
    bool countInKernel = true;
};

// The options the user's settings give (the rest at their defaults).
inline MeterEngineOptions EngineOptionsFor(const TallyvaneConfig& config) {
    MeterEngineOptions options;
    options.countIpv6 = config.m_bCountIpv6;
    return options;
}

class MeterEngine {
  public:
    // The platform and the localizer must outlive the engine.
    MeterEngine(Platform& platform, const Localizer& localizer, MeterEngineOptions options = {});
    ~MeterEngine();
    MeterEngine(const MeterEngine&) = delete;
    MeterEngine& operator=(const MeterEngine&) = delete;

    // Starts the counting on its own thread; false when the thread could not
    // be started. Once only. First has the kernel count the totals where it
    // can (CaptureWay says which way, and why), and with the accounting,
    // the traffic per owner (Attribution says which way, and why).
    bool Start();
    // Blocks until the capture's set-up has finished; its outcome.
    CaptureStatus WaitUntilReady();
    // Stops the capture and joins its thread (prompt; counts what the OS
    // still held). The totals stay as they are.
    void Stop();
    // False once the capture thread has ended (stopped, or it could not start).
    bool CaptureRunning() const { return m_monitor->IsRunning(); }

    // The client width of the graph the face draws the samples in.
    void SetGraphWidth(int clientWidth) { m_scaleRule.SetGraphWidth(clientWidth); }
    // The scale the next tick starts from: the peak of the graph's samples.
    std::int32_t StoredScale() const { return m_scaleRule.StoredScale(); }
    // Starts the per-executable accounting now rather than after the first
    // tick (the desktop's process window was opened early).
    void StartProcessAccounting();

    // One sampling step at the tick count now: drains the flow queue into the
    // accounting, samples the totals, and computes speeds, texts, the scale
    // and the per-executable speeds.
    MeterSnapshot Tick(std::uint32_t now);

    // The capture's part of a snapshot (state, interface, addresses), now,
    // without a tick.
    MeterSnapshot CaptureView() const;

    // The machine's sockets with their owners, from fresh tables.
    std::vector<SocketRow> SocketRows();

    // The totals now (after Stop: final, the packets the OS held included).
    MeterTotals Totals();

    // How traffic finds its executable (settled by Start), and why not in the
    // kernel when it does not.
    Attribution AttributionWay() const {
        return m_kernel ? Attribution::kKernel : Attribution::kTables;
    }
    const std::wstring& AttributionReason() const { return m_attributionReason; }

    // How the totals are counted (settled by Start): in the kernel, or by
    // capturing the packets, and why not in the kernel; how the kernel's
    // counting is attached ("tcx", "socket filter").
    CaptureWay CountingWay() const { return m_captureWay; }
    const std::wstring& CaptureReason() const { return m_captureReason; }
    const std::wstring& KernelAttachment() const { return m_kernelAttachment; }
    // What captures the packets when the kernel does not count ("libpcap").
    const std::wstring& CaptureFacility() const { return m_captureFacility; }

    // The monitored address and mask once set up (for a face's start line).
    const TrafficMonitor& Monitor() const { return *m_monitor; }
    // The flow queue (for benchmarks and tests that fill it directly).
    FlowQueue& Queue() { return m_queue; }

  private:
    void FillCapture(MeterSnapshot& snapshot) const;
    // The offloaded packets' headers the capture cannot see (with the
    // owners counted in the kernel and the totals captured only).
    DirectionBytes OffloadExtra();
    // Has the kernel count what it can, as the options ask.
    void OpenKernelCounting();
    // Tells the kernel what counts, as the capture's target changes.
    void Watching(const std::optional<CaptureTarget>& target);

    Platform& m_platform;
    const Localizer& m_localizer;
    MeterEngineOptions m_options;

    TrafficTotals m_totals;
    FlowQueue m_queue;
    std::uint32_t m_now = 0;  // the tick count of the tick in progress
    ConnectionTables m_tables;
    ProcessSnapshot m_snapshot;
    // The kernel's counts per owner, when it counts (set by Start, before the
    // capture thread, which tells it the rule, and kept until the engine ends).
    std::unique_ptr<KernelOwners> m_kernel;
    std::wstring m_attributionReason;
    CaptureWay m_captureWay = CaptureWay::kPcap;
    std::wstring m_captureReason;
    std::wstring m_captureFacility;
    std::wstring m_kernelAttachment;
    std::unique_ptr<ProcessTrafficAccounting> m_accounting;
    std::unique_ptr<KernelAttribution> m_kernelAttribution;
    SpeedSampler m_sampler;
    GraphScaleRule m_scaleRule;
    std::uint64_t m_ticks = 0;
    // Last: its thread uses the totals and the queue, so it goes first. A
    // capture's monitor until Start finds that the kernel counts.
    std::unique_ptr<TrafficMonitor> m_monitor;
    // After the monitor, which it tells of the network's changes (made by Start).
    std::unique_ptr<NetworkFollower> m_follower;
};

}  // namespace tv
