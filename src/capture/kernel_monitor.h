// The monitor where the kernel counts: no packet reaches the program. The
// kernel counts, on every interface the choice may move to (the one chosen,
// and every other that is up with an address), the packets its own rule
// claims, into counters of that interface's own; the counts of the one
// chosen are the meter's. At each tick the owner's CatchUp reads them and
// adds their growth to the totals, and takes the flows the kernel recorded
// into the flow queue (only while the queue keeps records: where the kernel
// counts per owner as well, nothing needs them).
//
// Following the network costs nothing between changes: on a change the
// choice is made again, the rules follow the interfaces' addresses (each
// changed at one instant), and a move only changes which interface's counts
// are the meter's. The new interface's counts are taken from its last reading
// at least kNoticeMargin before the change's notice (traffic takes the new
// way before the notice comes); the old one's until the next tick. A packet
// passes one interface, so nothing is counted twice, and nothing that passed
// the new one after the route moved is lost. The same interface with other
// addresses keeps its counters; while it has none of a family it goes on
// watching the addresses it had (see LingeringTarget).
//
// Nothing wakes its thread but the network's changes and the stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/flow_queue.h"
#include "capture/traffic_monitor.h"
#include "capture/traffic_totals.h"
#include "platform/kernel_counter.h"

namespace tv {

class KernelMonitor : public TrafficMonitor {
  public:
    // The totals and the queue are the owner's and must outlive the monitor.
    KernelMonitor(std::unique_ptr<KernelCounter> counter, NetworkAdapterSource& adapters,
                  TrafficTotals& totals, FlowQueue& queue, MonitorOptions options = {});
    ~KernelMonitor() override;

    // Zeroes the totals, sets up, then follows the network until m_bStop is
    // set; at the end reads the counts a last time and lets the kernel's
    // counting go. Returns 0.
    std::uint32_t Run() override;

    // Reads the kernel's counts now and takes its flows, on the calling
    // thread. False when nothing is counted.
    bool CatchUp() override;
    // Nothing is dropped: every packet that passes is counted.
    std::uint64_t DroppedPackets() const override { return 0; }

    // How the kernel's counting is attached ("tcx", "socket filter").
    std::wstring Attachment() const { return attachment_; }

    // How long before a change's notice a move takes the new interface's
    // counts from.
    static constexpr std::chrono::milliseconds kNoticeMargin{500};
    // How long readings are kept for that.
    static constexpr std::chrono::seconds kHistory{60};

  private:
    struct Reading {
        Clock::time_point at;
        DirectionBytes bytes;
    };
    // What the monitor knows of one interface's counters.
    struct Counted {
        std::string interfaceName;
        // Its bytes up to here are in the totals, or were left out.
        DirectionBytes taken;
        std::deque<Reading> readings;  // the last kHistory, oldest first
    };

    bool SetUp();
    void FollowChange(Clock::time_point noticed);
    // Makes interface the one counted; its counts are taken from its last
    // reading at least kNoticeMargin before noticed (takeMutex_ held).
    void MoveTo(const std::string& interfaceName, Clock::time_point noticed);
    // Gives the kernel the rules: the watched target's and every other
    // candidate's (takeMutex_ held). False when the watched interface
    // cannot be counted (why says why).
    bool ApplyRules(std::wstring& why);
    // Reads the counts and adds the growth of the interfaces counted
    // (takeMutex_ held); false when they cannot be read.
    bool ReadCounts(Clock::time_point now);
    void TakeFlows();
    void Watch(const std::optional<CaptureTarget>& target);

    std::unique_ptr<KernelCounter> counter_;
    TrafficTotals& totals_;
    FlowQueue& queue_;
    MonitorOptions options_;
    const std::wstring attachment_;
    // The counter and what follows are guarded by takeMutex_.
    std::mutex takeMutex_;
    bool watching_ = false;
    CaptureTarget watched_;
    std::vector<CaptureTarget> candidates_;        // the other interfaces counted
    std::string counted_;                          // the interface whose counts are the meter's
    std::set<std::string> retiring_;               // counted until the next reading
    std::map<std::uint64_t, Counted> interfaces_;  // by the interfaces' identities
    bool readFailing_ = false;
};

}  // namespace tv
