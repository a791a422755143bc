#include "capture/socket_monitor.h"

#include <chrono>
#include <optional>

#include "base/ipv4_text.h"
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
// After this many failed reads in a row the loop pauses between attempts.
constexpr int kFailuresBeforeBackoff = 3;
constexpr int kBackoffMs = 100;

}  // namespace

// Counts the packets of one batch under one hold of the queue's lock, taken
// at the batch's first packet.
class CountingSink final : public PacketSink {
  public:
    CountingSink(PacketCounter& counter, FlowQueue& queue) : counter_(counter), queue_(queue) {}

    void OnPacket(const IpPacketView& packet) override {
        if (missingAddress_) {
            return;
        }
        if (!writer_) {
            writer_.emplace(queue_);
        }
        if (counter_.Count(packet.ip, packet.captured, packet.wire, *writer_) ==
            PacketClass::MissingAddress) {
            missingAddress_ = true;
        }
    }
    // Ends the batch: releases the queue.
    void EndBatch() { writer_.reset(); }
    bool MissingAddress() const { return missingAddress_; }

  private:
    PacketCounter& counter_;
    FlowQueue& queue_;
    std::optional<FlowQueue::Writer> writer_;
    bool missingAddress_ = false;
};

SocketMonitor::SocketMonitor(std::unique_ptr<PacketCapture> capture, NetworkAdapterSource& adapters,
                             TrafficTotals& totals, FlowQueue& queue)
    : capture_(std::move(capture)), adapters_(adapters), totals_(totals), queue_(queue) {}

SocketMonitor::~SocketMonitor() {
    Stop();
}

void SocketMonitor::Stop() {
    RequestStop();
    Join();
}

void SocketMonitor::WakeForStop() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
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
    sink_->EndBatch();
    return true;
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

CaptureStatus SocketMonitor::WaitUntilReady() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_ || m_bStop.load() || !IsRunning(); });
    if (!ready_) {
        // Never started, or stopped before it set up: nothing is captured.
        return CaptureStatus{CaptureError::Failed, L"The capture thread did not run."};
    }
    return setupStatus_;
}

bool SocketMonitor::IsReady() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
}

CaptureStatus SocketMonitor::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::string SocketMonitor::InterfaceName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return interface_;
}

std::wstring SocketMonitor::AddressText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return m_strMyIp;
}

std::wstring SocketMonitor::MaskText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return m_strMyIp.empty() ? std::wstring() : FormatIPv4(m_dwNetMask);
}

std::uint64_t SocketMonitor::DroppedPackets() const {
    return capture_ ? capture_->Dropped() : 0;
}

void SocketMonitor::Fail(CaptureError error, const std::wstring& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.error = error;
    status_.reason = reason;
}

bool SocketMonitor::SetUp() {
    if (!capture_) {
        LogError(L"SocketMonitor: no packet capture for this system");
        Fail(CaptureError::Failed, L"Packet capture is not available on this system.");
        return false;
    }
    // The addresses a capture could bind, then the adapters with their
    // gateways; a failed adapter query leaves the local addresses to choose from.
    std::vector<NetworkAdapter> local;
    std::wstring error;
    if (!adapters_.ListLocalAddresses(local, error)) {
        LogError(
            L"WSAIoctl(m_Socket,SIO_ADDRESS_LIST_QUERY,NULL,0,&buffer,2048,&dwBytesRet,NULL,"
            L"NULL)==SOCKET_ERROR");
        Fail(CaptureError::Failed, L"Cannot list the network interfaces (" + error + L").");
        return false;
    }
    std::vector<NetworkAdapter> adapters;
    if (!adapters_.List(adapters, error)) {
        LogDebugAnsi("Call to GetAdaptersInfo failed.\n");
        adapters.clear();
    }
    const std::optional<AddressPair> chosen = ChooseMonitoredAddress(adapters, local);
    if (!chosen) {
        LogError(L"slist->iAddressCount <= 0");
        Fail(CaptureError::NoAddress,
             L"No network interface that is up has an IPv4 address; connect the machine to a "
             L"network and try again.");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        m_dwMyIp = chosen->address;
        m_dwNetMask = chosen->mask;
        m_strMyIp = FormatIPv4(chosen->address);
        interface_ = chosen->adapter;
    }
    CaptureStatus status;
    std::lock_guard<std::mutex> take(takeMutex_);
    if (!capture_->Open(CaptureTarget{chosen->adapter, chosen->address, chosen->mask}, status)) {
        LogError(L"opening the capture on %s failed: %ls", chosen->adapter.c_str(),
                 status.reason.c_str());
        Fail(status.error == CaptureError::None ? CaptureError::Failed : status.error,
             status.reason);
        return false;
    }
    counter_ = std::make_unique<PacketCounter>(MonitoredAddress(m_dwMyIp, m_dwNetMask), totals_);
    sink_ = std::make_unique<CountingSink>(*counter_, queue_);
    captureOpen_ = true;
    return true;
}

std::uint32_t SocketMonitor::Run() {
    totals_.totalUpBytes = 0;
    totals_.totalDownBytes = 0;
    const bool ok = SetUp();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = true;
        setupStatus_ = status_;
    }
    changed_.notify_all();
    if (ok) {
        CaptureLoop();
        std::lock_guard<std::mutex> take(takeMutex_);
        captureOpen_ = false;
        capture_->Close();
    }
    return 0;
}

bool SocketMonitor::PauseUnlessStopping(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_bStop.load(); });
}

void SocketMonitor::CaptureLoop() {
    int failures = 0;
    std::wstring error;
    while (!m_bStop.load(std::memory_order_relaxed)) {
        capture_->WaitForPackets(kReadTimeoutMs);
        if (m_bStop.load(std::memory_order_relaxed)) {
            break;
        }
        CaptureRead read;
        {
            std::lock_guard<std::mutex> take(takeMutex_);
            read = capture_->Take(*sink_, error);
            sink_->EndBatch();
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
            case CaptureRead::Gone:
                LogError(L"the capture interface is gone, capture ends: %ls", error.c_str());
                Fail(CaptureError::NoInterface,
                     L"The network interface being monitored has gone away (" + error + L").");
                return;
        }
    }
    // Stopped: what the OS still holds was captured before the end and counts.
    std::lock_guard<std::mutex> take(takeMutex_);
    capture_->Flush(*sink_, kFinalFlushMs);
    sink_->EndBatch();
}

std::wstring DescribeCaptureFailure(const CaptureStatus& status) {
    if (status.ok()) {
        return L"";
    }
    return L"Cannot capture packets: " + status.reason;
}

}  // namespace tv
