// The capture engine: on its own thread it chooses the Internet-facing
// interface and its addresses (the IPv4 address, the global IPv6 ones),
// captures every packet of that interface, counts the packets between those
// addresses and the world outside their subnet and on-link prefixes into the
// byte totals and queues their flow records. The packets are taken in
// batches, by its thread when many arrive and by the owner's CatchUp at each
// tick.
//
// It follows the network: told that it changed (NetworkChanged), it makes the
// choice again and, when the choice differs, moves the capture to the new
// interface, and the totals go on. On the same interface the capture stays
// and only its filter changes; while the interface has no address for a
// moment it goes on watching the address it had, so that nothing that
// reaches the address when it comes back is missed. Captures are kept ready
// on the other interfaces the choice may move to (standbys): they hold,
// uncounted, what passes there; a move to one counts what it took since the
// change was noticed (less a margin for the notice's delay) and counts on
// with it, so that the traffic which took the new way before the move is not
// lost. Without a standby for it, the new capture is opened before the old
// one closes. With no interface to watch it waits in that state (status
// NoAddress) until one appears.
//
// Owner's use (any thread, typically the user-interface thread):
//   SocketMonitor monitor([&] { return platform.CreatePacketCapture(); },
//                         platform.NetworkAdapters(), totals, queue);
//   monitor.Start();
//   CaptureStatus s = monitor.WaitUntilReady();   // or poll IsReady()/Status()
//   ... each tick: monitor.CatchUp(), then read the totals, drain the queue ...
//   monitor.Stop();                               // prompt, joined
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/adapter_choice.h"
#include "capture/flow_queue.h"
#include "capture/traffic_monitor.h"
#include "capture/traffic_totals.h"
#include "platform/network_adapters.h"
#include "platform/packet_capture.h"

namespace tv {

class CountingSink;
class PacketCounter;

// Makes a new, unopened capture (one per interface watched).
using CaptureFactory = std::function<std::unique_ptr<PacketCapture>()>;

class SocketMonitor : public TrafficMonitor {
  public:
    // The totals and the queue are the owner's and must outlive the monitor.
    SocketMonitor(CaptureFactory captures, NetworkAdapterSource& adapters, TrafficTotals& totals,
                  FlowQueue& queue, MonitorOptions options = {});
    // With the one capture given: the monitor cannot move to another interface.
    SocketMonitor(std::unique_ptr<PacketCapture> capture, NetworkAdapterSource& adapters,
                  TrafficTotals& totals, FlowQueue& queue, MonitorOptions options = {});
    ~SocketMonitor() override;

    // The capture: zeroes the totals, sets up, then counts packets until
    // m_bStop is set, following the network's changes; the packets the OS
    // still holds back when it stops are counted too. Returns 0.
    std::uint32_t Run() override;

    // Counts every packet the OS holds now, on the calling thread (after a
    // take of the capture thread in progress): the totals and the queue are
    // then up to date. False when the capture is not open.
    bool CatchUp() override;

    // The Internet adapters' addresses (see InternetAdapterAddresses); empty
    // when the adapters cannot be listed.
    std::vector<AddressPair> GetInternetAdapterAddresses();

    // Packets the captures report they dropped.
    std::uint64_t DroppedPackets() const override;

  protected:
    void WakeLocked() override;

  private:
    // A capture kept open, uncounted, on an interface the choice may move to.
    struct Standby {
        CaptureTarget target;
        std::unique_ptr<PacketCapture> capture;
    };

    bool SetUp();
    // Opens a capture on target; null with status filled when it cannot.
    std::unique_ptr<PacketCapture> OpenOn(const CaptureTarget& target, CaptureStatus& status);
    // Makes the new capture (or none) the one counted, after the old one has
    // handed over what it holds and closed. A standby's capture (heldSinceUs
    // set) first counts what it holds from that moment on.
    void SwapIn(std::unique_ptr<PacketCapture> fresh, const std::optional<CaptureTarget>& target,
                const CaptureStatus& status, std::optional<std::int64_t> heldSinceUs = {});
    // Keeps the capture counted on its interface when the choice stays there
    // (another address: the capture is re-filtered at one instant) or finds
    // nothing while the interface is still there (the capture goes on
    // watching what it watched, the state is NoAddress). False when the
    // capture must move: none is open, the choice is another interface, the
    // interface is gone, or the filter cannot be changed.
    bool StayOn(const std::optional<CaptureTarget>& next,
                const std::vector<NetworkAdapter>& adapters);
    // Ends a take of the counted capture (takeMutex_ held).
    void EndTake();
    std::unique_ptr<PacketCounter> CounterFor(const CaptureTarget& target);
    // The standby's capture for exactly that target, taken out of the list;
    // null when there is none.
    std::unique_ptr<PacketCapture> TakeStandby(const CaptureTarget& target);
    // Keeps standbys on the interfaces the choice may move to, and no others.
    void KeepStandbys(const std::vector<NetworkAdapter>& adapters);
    // Empties the standbys of what they hold, unless a change is pending
    // (what they hold since may be needed); rarely, so an idle meter is not
    // woken for it.
    void PruneStandbys(Clock::time_point now);
    void CloseStandbys();
    // Makes the choice again after a change and moves the capture if it differs.
    void FollowChange(Clock::time_point noticed, std::int64_t noticedUs);
    void CaptureLoop();

    CaptureFactory captures_;
    TrafficTotals& totals_;
    FlowQueue& queue_;
    MonitorOptions options_;
    // The capture counted now. Replaced only by the capture thread, holding
    // both takeMutex_ and mutex_; other threads use it under one of them.
    std::unique_ptr<PacketCapture> capture_;
    // One take at a time (the capture thread's, a catch-up): these and the
    // capture's reads are guarded by takeMutex_.
    std::mutex takeMutex_;
    bool captureOpen_ = false;
    // What the counted capture watches: the target chosen, or what it
    // watched before for a family the choice has no address of now.
    CaptureTarget watched_;
    std::unique_ptr<PacketCounter> counter_;
    // The rule before the capture's filter last changed, until a take after
    // the change has ended.
    std::unique_ptr<PacketCounter> previousCounter_;
    std::unique_ptr<CountingSink> sink_;
    // Guarded by mutex_.
    std::uint64_t droppedBefore_ = 0;     // by the captures closed
    std::uint64_t droppedAsStandby_ = 0;  // by the capture counted now, before it was
    // Capture thread only.
    std::vector<Standby> standbys_;
    Clock::time_point lastPrune_{};
};

}  // namespace tv
