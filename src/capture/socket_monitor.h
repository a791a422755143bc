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
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/adapter_choice.h"
#include "capture/flow_queue.h"
#include "capture/traffic_totals.h"
#include "capture/worker_thread.h"
#include "platform/network_adapters.h"
#include "platform/packet_capture.h"

namespace tv {

class CountingSink;
class PacketCounter;

// Makes a new, unopened capture (one per interface watched).
using CaptureFactory = std::function<std::unique_ptr<PacketCapture>()>;

// Told, on the capture thread, what the counted capture watches whenever
// that changes (nothing: no capture is counted).
using WatchObserver = std::function<void(const std::optional<CaptureTarget>&)>;

struct MonitorOptions {
    bool countIpv6 = true;  // false: IPv4 traffic only
    WatchObserver onWatching;
};

class SocketMonitor : public WorkerThread {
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

    // The network may have changed: the capture thread makes the choice
    // again soon. Any thread.
    void NetworkChanged();

    // Sets m_bStop, wakes the capture and joins the thread.
    void Stop();

    // Counts every packet the OS holds now, on the calling thread (after a
    // take of the capture thread in progress): the totals and the queue are
    // then up to date. False when the capture is not open.
    bool CatchUp();

    // The Internet adapters' addresses (see InternetAdapterAddresses); empty
    // when the adapters cannot be listed.
    std::vector<AddressPair> GetInternetAdapterAddresses();

    // Blocks until the set-up has finished and returns its outcome, which a
    // failure of the capture after a good set-up does not change. A monitor
    // never started, or stopped before its set-up ran, reports a failure at
    // once.
    CaptureStatus WaitUntilReady();
    // True once the set-up has finished, whatever its outcome.
    bool IsReady() const;
    // The set-up's outcome so far (None while it runs and after success).
    CaptureStatus Status() const;
    // The interface captured on; empty until set up.
    std::string InterfaceName() const;
    // The monitored address and its mask as dotted texts; empty until set up.
    std::wstring AddressText() const;
    std::wstring MaskText() const;
    // Packets the captures report they dropped.
    std::uint64_t DroppedPackets() const;
    // What is watched now; empty before the set-up and while no interface
    // can be watched.
    std::optional<CaptureTarget> Target() const;
    // How many times the capture moved, and how long the last move took from
    // the change's notice to the new capture counting (milliseconds).
    std::uint64_t Moves() const;
    std::int64_t LastMoveMs() const;

    // The monitored address and mask (network byte order) and the address's
    // dotted text. Written by the set-up; read them after WaitUntilReady.
    std::uint32_t m_dwMyIp = 0;
    std::uint32_t m_dwNetMask = 0;
    std::wstring m_strMyIp;

  protected:
    void WakeForStop() override;

  private:
    using Clock = std::chrono::steady_clock;

    // A capture kept open, uncounted, on an interface the choice may move to.
    struct Standby {
        CaptureTarget target;
        std::unique_ptr<PacketCapture> capture;
    };

    bool SetUp();
    // The choice as the adapters stand now, with the adapter query it was made
    // from (empty when it failed); false (with the reason) when the machine's
    // addresses cannot be listed.
    bool Choose(std::optional<CaptureTarget>& target, std::vector<NetworkAdapter>& adapters,
                std::wstring& reason);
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
    // Publishes what is watched and the status (mutex_ held).
    void Report(const std::optional<CaptureTarget>& target, const CaptureStatus& status);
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
    void Fail(CaptureError error, const std::wstring& reason);
    void CaptureLoop();
    // Waits up to ms unless a stop is requested; false when stopping.
    bool PauseUnlessStopping(int ms);
    // Takes a pending change's notice time (also on the packets' clock, µs
    // since 1970); false when there is none.
    bool TakeChange(Clock::time_point& noticed, std::int64_t& noticedUs);

    CaptureFactory captures_;
    NetworkAdapterSource& adapters_;
    TrafficTotals& totals_;
    FlowQueue& queue_;
    MonitorOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool changePending_ = false;
    Clock::time_point changeNoticed_{};
    std::int64_t changeNoticedUs_ = 0;  // the same moment on the packets' clock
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
    CaptureStatus status_;
    CaptureStatus setupStatus_;  // status_ as the set-up left it
    std::string interface_;
    std::optional<CaptureTarget> target_;
    std::uint64_t droppedBefore_ = 0;     // by the captures closed
    std::uint64_t droppedAsStandby_ = 0;  // by the capture counted now, before it was
    // Capture thread only.
    std::vector<Standby> standbys_;
    Clock::time_point lastPrune_{};
    std::uint64_t moves_ = 0;
    std::int64_t lastMoveMs_ = 0;
};

// The line written when capture cannot start, for a terminal or a dialog.
std::wstring DescribeCaptureFailure(const CaptureStatus& status);

}  // namespace tv
