// What the meter sees of the monitor that counts the machine's Internet
// traffic, whichever way it counts: by capturing the packets and counting
// them itself (SocketMonitor), or by having the kernel count them where they
// pass (KernelMonitor). On a thread of its own a monitor chooses the
// Internet-facing interface and its addresses, follows the network's changes
// (told by NetworkChanged) and publishes what it watches and how that went;
// the owner's CatchUp at each tick brings the totals and the flow queue up to
// date.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/worker_thread.h"
#include "platform/network_adapters.h"
#include "platform/packet_capture.h"

namespace tv {

// Told, on the monitor's thread, what is counted whenever that changes
// (nothing: nothing is counted).
using WatchObserver = std::function<void(const std::optional<CaptureTarget>&)>;

struct MonitorOptions {
    bool countIpv6 = true;  // false: IPv4 traffic only
    WatchObserver onWatching;
};

class TrafficMonitor : public WorkerThread {
  public:
    TrafficMonitor(NetworkAdapterSource& adapters, bool countIpv6);

    // The network may have changed: the monitor's thread makes the choice
    // again soon. Any thread.
    void NetworkChanged();
    // Sets m_bStop, wakes the thread and joins it.
    void Stop();

    // Counts what the OS holds now, on the calling thread: the totals and
    // the queue are then up to date. False when nothing is counted.
    virtual bool CatchUp() = 0;
    // Packets the OS reports it dropped before they were counted.
    virtual std::uint64_t DroppedPackets() const = 0;

    // Blocks until the set-up has finished and returns its outcome, which a
    // failure after a good set-up does not change. A monitor never started,
    // or stopped before its set-up ran, reports a failure at once.
    CaptureStatus WaitUntilReady();
    // True once the set-up has finished, whatever its outcome.
    bool IsReady() const;
    // The set-up's outcome so far (None while it runs and after success).
    CaptureStatus Status() const;
    // The interface watched; empty until set up.
    std::string InterfaceName() const;
    // The monitored address and its mask as dotted texts; empty until set up.
    std::wstring AddressText() const;
    std::wstring MaskText() const;
    // What is watched now; empty before the set-up and while no interface
    // can be watched.
    std::optional<CaptureTarget> Target() const;
    // How many times the monitor moved to another interface, and how long
    // the last move took from the change's notice to counting there
    // (milliseconds).
    std::uint64_t Moves() const;
    std::int64_t LastMoveMs() const;

    // The monitored address and mask (network byte order) and the address's
    // dotted text. Written by the set-up; read them after WaitUntilReady.
    std::uint32_t m_dwMyIp = 0;
    std::uint32_t m_dwNetMask = 0;
    std::wstring m_strMyIp;

  protected:
    using Clock = std::chrono::steady_clock;

    void WakeForStop() override;
    // Ends a wait of the thread for packets (mutex_ held); none by default.
    virtual void WakeLocked() {}

    // The choice as the adapters stand now, with the adapter query it was
    // made from (empty when it failed); false (with the reason) when the
    // machine's addresses cannot be listed.
    bool Choose(std::optional<CaptureTarget>& target, std::vector<NetworkAdapter>& adapters,
                std::wstring& reason);
    // Takes a pending change's notice time (also on the packets' clock, µs
    // since 1970); false when there is none.
    bool TakeChange(Clock::time_point& noticed, std::int64_t& noticedUs);
    // Whether a change waits to be followed.
    bool ChangePending() const;
    // Publishes what is watched and the status (mutex_ held).
    void Report(const std::optional<CaptureTarget>& target, const CaptureStatus& status);
    void Fail(CaptureError error, const std::wstring& reason);
    // The set-up has finished: its status is the one WaitUntilReady gives.
    void MarkReady();
    // One more move, from current to next (or to nothing, status saying
    // why), noticed at noticed: counted, and said in the log.
    void CountMove(Clock::time_point noticed, const std::optional<CaptureTarget>& next,
                   const std::optional<CaptureTarget>& current, const CaptureStatus& status);
    // Waits up to ms unless a stop is requested; false when stopping.
    bool PauseUnlessStopping(int ms);
    // Waits for a change or a stop.
    void WaitForChangeOrStop();

    NetworkAdapterSource& adapters_;
    const bool countIpv6_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    CaptureStatus status_;

  private:
    bool ready_ = false;
    bool changePending_ = false;
    Clock::time_point changeNoticed_{};
    std::int64_t changeNoticedUs_ = 0;  // the same moment on the packets' clock
    CaptureStatus setupStatus_;         // status_ as the set-up left it
    std::string interface_;
    std::optional<CaptureTarget> target_;
    std::uint64_t moves_ = 0;
    std::int64_t lastMoveMs_ = 0;
};

// Why nothing is counted while no interface can be watched.
inline constexpr const wchar_t* kNoInterfaceReason =
    L"No network interface that is up has an address; measuring starts when one appears.";

// The line written when capture cannot start, for a terminal or a dialog.
std::wstring DescribeCaptureFailure(const CaptureStatus& status);

}  // namespace tv
