#include "capture/socket_monitor.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/ipv4_text.h"
#include "base/wide_text.h"
#include "capture/packet_rules.h"
#include "log/log.h"

namespace tv {
namespace {

// How long the capture thread waits at most. A stop, a full doorbell block
// or the capture's own timer wake it; the timeout only bounds a wait whose
// wake-up was lost, and is long so that an idle meter is not woken for it.
constexpr int kReadTimeoutMs = 60000;
// At the end, how long the capture may take to hand over the packets the OS
// is still writing.
constexpr int kFinalFlushMs = 300;
// When the capture moves, how long the old one may take to hand over.
constexpr int kMoveFlushMs = 50;
// How many standbys are kept at most.
constexpr std::size_t kStandbysAtMost = 3;
// The notice of a change comes after traffic already takes the new way (by
// the kernel's and the watch's delays, milliseconds): a standby moved to
// counts what it took from this long before the notice on.
constexpr std::int64_t kNoticeMarginUs = 500000;
// How often at most the standbys are emptied of what they hold, so that
// their buffers never fill with what passed long before a move.
constexpr auto kPruneEvery = std::chrono::seconds(30);
// After this many failed reads in a row the loop pauses between attempts.
constexpr int kFailuresBeforeBackoff = 3;
constexpr int kBackoffMs = 100;

// Hands on the packets taken at or after a moment; a packet without a time
// is handed on.
class SinceSink final : public PacketSink {
  public:
    SinceSink(PacketSink& next, std::int64_t sinceUs) : next_(next), sinceUs_(sinceUs) {}
    void OnPacket(const IpPacketView& packet) override {
        if (packet.timeUs == 0 || packet.timeUs >= sinceUs_) {
            next_.OnPacket(packet);
        }
    }

  private:
    PacketSink& next_;
    std::int64_t sinceUs_;
};

class DiscardSink final : public PacketSink {
  public:
    void OnPacket(const IpPacketView&) override {}
};

bool Listed(const std::vector<NetworkAdapter>& adapters, const std::string& name) {
    return std::any_of(adapters.begin(), adapters.end(),
                       [&](const NetworkAdapter& a) { return a.name == name; });
}

}  // namespace

// Counts the packets of one batch under one hold of the queue's lock, taken
// at the batch's first packet. Just after the capture's filter changed, a
// packet that is not the counter's goes to the rule before the change: the
// capture holds what the old filter let in.
class CountingSink final : public PacketSink {
  public:
    CountingSink(PacketCounter& counter, FlowQueue& queue, PacketCounter* previous = nullptr)
        : counter_(counter), queue_(queue), previous_(previous) {}

    void OnPacket(const IpPacketView& packet) override {
        if (missingAddress_) {
            return;
        }
        if (!writer_) {
            writer_.emplace(queue_);
        }
        const PacketClass kind = counter_.Count(packet.ip, packet.captured, packet.wire, *writer_);
        if (kind == PacketClass::NotOurs && previous_ != nullptr) {
            previous_->Count(packet.ip, packet.captured, packet.wire, *writer_);
        } else if (kind == PacketClass::MissingAddress) {
            missingAddress_ = true;
        }
    }
    // Ends the batch: releases the queue.
    void EndBatch() { writer_.reset(); }
    bool MissingAddress() const { return missingAddress_; }
    void ForgetPrevious() { previous_ = nullptr; }

  private:
    PacketCounter& counter_;
    FlowQueue& queue_;
    PacketCounter* previous_;
    std::optional<FlowQueue::Writer> writer_;
    bool missingAddress_ = false;
};

SocketMonitor::SocketMonitor(CaptureFactory captures, NetworkAdapterSource& adapters,
                             TrafficTotals& totals, FlowQueue& queue, MonitorOptions options)
    : TrafficMonitor(adapters, options.countIpv6),
      captures_(std::move(captures)),
      totals_(totals),
      queue_(queue),
      options_(options) {}

SocketMonitor::SocketMonitor(std::unique_ptr<PacketCapture> capture, NetworkAdapterSource& adapters,
                             TrafficTotals& totals, FlowQueue& queue, MonitorOptions options)
    : SocketMonitor([one = std::make_shared<std::unique_ptr<PacketCapture>>(
                         std::move(capture))] { return std::move(*one); },
                    adapters, totals, queue, options) {}

SocketMonitor::~SocketMonitor() {
    Stop();
}

void SocketMonitor::WakeLocked() {
    if (capture_) {
        capture_->Wake();
    }
}

bool SocketMonitor::CatchUp() {
    // The caller takes the packets itself: no thread is woken for it. A take
    // of the capture thread in progress ends within milliseconds (the ring
    // holds some 47,000 packets at most).
    std::lock_guard<std::mutex> take(takeMutex_);
    if (!captureOpen_) {
        return false;
    }
    std::wstring error;
    capture_->Take(*sink_, error);  // a failure is the capture thread's to handle
    EndTake();
    return true;
}

void SocketMonitor::EndTake() {
    sink_->EndBatch();
    if (previousCounter_) {
        // A take after the filter changed has ended: what the old filter let
        // in has been counted.
        sink_->ForgetPrevious();
        previousCounter_.reset();
    }
}

std::unique_ptr<PacketCounter> SocketMonitor::CounterFor(const CaptureTarget& target) {
    MonitoredAddress ipv4;
    if (target.address != 0) {
        ipv4 = MonitoredAddress(target.address, target.mask);
    }
    return std::make_unique<PacketCounter>(
        ipv4, MonitoredIpv6{target.ipv6Addresses, target.ipv6OnLink}, totals_);
}

std::vector<AddressPair> SocketMonitor::GetInternetAdapterAddresses() {
    std::vector<NetworkAdapter> adapters;
    std::wstring error;
    if (!adapters_.List(adapters, error)) {
        LogDebugAnsi("Call to GetAdaptersInfo failed.\n");
        return {};
    }
    return InternetAdapterAddresses(adapters);
}

std::uint64_t SocketMonitor::DroppedPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedBefore_ + (capture_ ? capture_->Dropped() - droppedAsStandby_ : 0);
}

std::unique_ptr<PacketCapture> SocketMonitor::OpenOn(const CaptureTarget& target,
                                                     CaptureStatus& status) {
    std::unique_ptr<PacketCapture> capture = captures_ ? captures_() : nullptr;
    if (!capture) {
        LogError(L"SocketMonitor: no packet capture for this system");
        status = {CaptureError::Failed, L"Packet capture is not available on this system."};
        return nullptr;
    }
    if (!capture->Open(target, status)) {
        LogError(L"opening the capture on %ls failed: %ls", FromUtf8(target.interfaceName).c_str(),
                 status.reason.c_str());
        if (status.error == CaptureError::None) {
            status.error = CaptureError::Failed;
        }
        return nullptr;
    }
    status = CaptureStatus{};
    return capture;
}

void SocketMonitor::SwapIn(std::unique_ptr<PacketCapture> fresh,
                           const std::optional<CaptureTarget>& target, const CaptureStatus& status,
                           std::optional<std::int64_t> heldSinceUs) {
    std::lock_guard<std::mutex> take(takeMutex_);
    if (captureOpen_) {
        // What the old capture holds was captured on its interface: count it.
        capture_->Flush(*sink_, kMoveFlushMs);
        sink_->EndBatch();
        capture_->Close();
    }
    std::unique_ptr<PacketCounter> counter = fresh && target ? CounterFor(*target) : nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (capture_) {
            droppedBefore_ += capture_->Dropped() - droppedAsStandby_;  // final once closed
        }
        capture_ = std::move(fresh);
        // What a standby dropped was never to be counted.
        droppedAsStandby_ = capture_ && heldSinceUs ? capture_->Dropped() : 0;
        Report(capture_ ? target : std::nullopt, status);
    }
    sink_.reset();
    previousCounter_.reset();
    watched_ = capture_ && target ? *target : CaptureTarget{};
    if (options_.onWatching) {
        options_.onWatching(capture_ ? std::optional<CaptureTarget>(watched_) : std::nullopt);
    }
    counter_ = std::move(counter);
    if (counter_) {
        sink_ = std::make_unique<CountingSink>(*counter_, queue_);
    }
    captureOpen_ = capture_ != nullptr;
    if (captureOpen_ && heldSinceUs && sink_) {
        // What took the new way before the move: held by the standby.
        SinceSink since(*sink_, *heldSinceUs);
        std::wstring error;
        capture_->Take(since, error);
        sink_->EndBatch();
    }
}

bool SocketMonitor::StayOn(const std::optional<CaptureTarget>& next,
                           const std::vector<NetworkAdapter>& adapters) {
    if (!captureOpen_) {
        return false;
    }
    const std::string& here = watched_.interfaceName;
    if (next ? next->interfaceName != here : !Listed(adapters, here)) {
        return false;
    }
    const CaptureTarget watch = next ? LingeringTarget(*next, watched_) : watched_;
    if (watch != watched_) {
        std::lock_guard<std::mutex> take(takeMutex_);
        std::wstring error;
        if (!capture_->Refilter(watch, error)) {
            LogWarning(L"the capture on %ls cannot change its filter (%ls): it is opened again",
                       FromUtf8(here).c_str(), error.c_str());
            return false;
        }
        // Until the capture has handed over what it holds, a packet the new
        // rule does not claim was let in by the old filter, and counts by the
        // old rule.
        previousCounter_ = std::move(counter_);
        counter_ = CounterFor(watch);
        sink_ = std::make_unique<CountingSink>(*counter_, queue_, previousCounter_.get());
        watched_ = watch;
        if (options_.onWatching) {
            options_.onWatching(watched_);
        }
        capture_->Flush(*sink_, kMoveFlushMs);
        sink_->EndBatch();
    }
    if (!next || watch != *next) {
        LogDebug(L"the capture stays on %ls and watches %ls", FromUtf8(here).c_str(),
                 DescribeCaptureTarget(watch).c_str());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Report(next,
           next ? CaptureStatus{} : CaptureStatus{CaptureError::NoAddress, kNoInterfaceReason});
    return true;
}

std::unique_ptr<PacketCapture> SocketMonitor::TakeStandby(const CaptureTarget& target) {
    for (auto it = standbys_.begin(); it != standbys_.end(); ++it) {
        if (it->target == target) {
            std::unique_ptr<PacketCapture> capture = std::move(it->capture);
            standbys_.erase(it);
            return capture;
        }
    }
    return nullptr;
}

void SocketMonitor::KeepStandbys(const std::vector<NetworkAdapter>& adapters) {
    const std::vector<CaptureTarget> wanted =
        StandbyTargets(adapters, captureOpen_ ? watched_.interfaceName : std::string(),
                       options_.countIpv6, kStandbysAtMost);
    std::erase_if(standbys_, [&](Standby& standby) {
        if (std::find(wanted.begin(), wanted.end(), standby.target) != wanted.end()) {
            return false;
        }
        standby.capture->Close();
        return true;
    });
    for (const CaptureTarget& target : wanted) {
        const bool kept = std::any_of(standbys_.begin(), standbys_.end(),
                                      [&](const Standby& s) { return s.target == target; });
        if (kept) {
            continue;
        }
        std::unique_ptr<PacketCapture> capture = captures_ ? captures_() : nullptr;
        CaptureStatus status;
        if (capture && capture->Open(target, status)) {
            LogDebug(L"a capture is kept ready on %ls", DescribeCaptureTarget(target).c_str());
            standbys_.push_back({target, std::move(capture)});
        } else if (capture) {
            LogDebug(L"no capture can be kept ready on %ls: %ls",
                     FromUtf8(target.interfaceName).c_str(), status.reason.c_str());
        }
    }
}

void SocketMonitor::PruneStandbys(Clock::time_point now) {
    if (standbys_.empty() || now - lastPrune_ < kPruneEvery) {
        return;
    }
    if (ChangePending()) {
        return;
    }
    lastPrune_ = now;
    DiscardSink discard;
    std::wstring error;
    std::erase_if(standbys_, [&](Standby& standby) {
        if (standby.capture->Take(discard, error) != CaptureRead::Gone) {
            return false;
        }
        standby.capture->Close();
        return true;
    });
}

void SocketMonitor::CloseStandbys() {
    for (Standby& standby : standbys_) {
        standby.capture->Close();
    }
    standbys_.clear();
}

bool SocketMonitor::SetUp() {
    std::optional<CaptureTarget> target;
    std::vector<NetworkAdapter> adapters;
    std::wstring reason;
    if (!Choose(target, adapters, reason)) {
        Fail(CaptureError::Failed, reason);
        return false;
    }
    if (!target) {
        LogError(L"slist->iAddressCount <= 0");
        Fail(CaptureError::NoAddress, kNoInterfaceReason);
        return true;  // waits for an interface to appear
    }
    CaptureStatus status;
    std::unique_ptr<PacketCapture> capture = OpenOn(*target, status);
    if (!capture) {
        Fail(status.error, status.reason);
        return false;
    }
    SwapIn(std::move(capture), target, status);
    return true;
}

void SocketMonitor::FollowChange(Clock::time_point noticed, std::int64_t noticedUs) {
    std::optional<CaptureTarget> next;
    std::vector<NetworkAdapter> adapters;
    std::wstring reason;
    if (!Choose(next, adapters, reason)) {
        return;  // the machine's addresses cannot be listed now; the next change tries again
    }
    const std::optional<CaptureTarget> current = Target();
    if (next == current) {
        if (!next) {
            // Still nothing to watch (the interface went and none came).
            Fail(CaptureError::NoAddress, kNoInterfaceReason);
        }
        KeepStandbys(adapters);
        return;
    }
    CaptureStatus status{CaptureError::NoAddress, kNoInterfaceReason};
    if (StayOn(next, adapters)) {
        status = Status();
    } else {
        std::unique_ptr<PacketCapture> fresh;
        std::optional<std::int64_t> heldSinceUs;
        if (next) {
            fresh = TakeStandby(*next);
            if (fresh) {
                status = CaptureStatus{};
                heldSinceUs = noticedUs - kNoticeMarginUs;
            } else {
                fresh = OpenOn(*next, status);
            }
        }
        SwapIn(std::move(fresh), next, status, heldSinceUs);
    }
    CountMove(noticed, next, current, status);
    KeepStandbys(adapters);
}

std::uint32_t SocketMonitor::Run() {
    totals_.totalUpBytes = 0;
    totals_.totalDownBytes = 0;
    totals_.ipv6UpBytes = 0;
    totals_.ipv6DownBytes = 0;
    const bool ok = SetUp();
    MarkReady();
    if (ok) {
        std::vector<NetworkAdapter> adapters;
        std::wstring error;
        if (adapters_.List(adapters, error)) {
            KeepStandbys(adapters);
        }
        lastPrune_ = Clock::now();
        CaptureLoop();
    }
    CloseStandbys();
    // Closed, not dropped: its drop count stays readable.
    std::lock_guard<std::mutex> take(takeMutex_);
    if (captureOpen_) {
        captureOpen_ = false;
        capture_->Close();
    }
    return 0;
}

void SocketMonitor::CaptureLoop() {
    int failures = 0;
    std::wstring error;
    Clock::time_point noticed;
    std::int64_t noticedUs = 0;
    while (!m_bStop.load(std::memory_order_relaxed)) {
        if (TakeChange(noticed, noticedUs)) {
            FollowChange(noticed, noticedUs);
            failures = 0;
        }
        if (!captureOpen_) {
            WaitForChangeOrStop();  // nothing to watch until the network changes
            continue;
        }
        capture_->WaitForPackets(kReadTimeoutMs);
        if (m_bStop.load(std::memory_order_relaxed)) {
            break;
        }
        PruneStandbys(Clock::now());
        CaptureRead read;
        {
            std::lock_guard<std::mutex> take(takeMutex_);
            read = capture_->Take(*sink_, error);
            EndTake();
        }
        if (sink_->MissingAddress()) {
            return;
        }
        switch (read) {
            case CaptureRead::Packets:
            case CaptureRead::Nothing:
                failures = 0;
                break;
            case CaptureRead::Error:
                LogDebug(L"reading a packet failed: %ls", error.c_str());
                if (++failures >= kFailuresBeforeBackoff && !PauseUnlessStopping(kBackoffMs)) {
                    return;
                }
                break;
            case CaptureRead::Gone: {
                LogError(L"the capture interface is gone: %ls", error.c_str());
                SwapIn(nullptr, std::nullopt,
                       {CaptureError::NoInterface,
                        L"The network interface being monitored has gone away (" + error + L")."});
                // Another interface may face the Internet now.
                NetworkChanged();
                break;
            }
        }
    }
    // Stopped: what the OS still holds was captured before the end and counts.
    std::lock_guard<std::mutex> take(takeMutex_);
    if (captureOpen_) {
        capture_->Flush(*sink_, kFinalFlushMs);
        sink_->EndBatch();
    }
}

}  // namespace tv
