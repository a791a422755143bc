#include "capture/socket_monitor.h"

#include <chrono>

#include "capture/packet_rules.h"
#include "capture/traffic_totals.h"
#include "log/log.h"

namespace tv {
namespace {

// How long one read waits, so that the loop sees the stop flag even when no
// wake-up arrives.
constexpr int kReadTimeoutMs = 250;
// After this many failed reads in a row the loop pauses between attempts.
constexpr int kFailuresBeforeBackoff = 3;
constexpr int kBackoffMs = 100;

}  // namespace

SocketMonitor::SocketMonitor(std::unique_ptr<PacketCapture> capture,
                             std::unique_ptr<NetworkAdapterSource> adapters)
    : capture_(std::move(capture)), adapters_(std::move(adapters)) {}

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

std::vector<AddressPair> SocketMonitor::GetInternetAdapterAddresses() {
    std::vector<NetworkAdapter> adapters;
    std::wstring error;
    if (!adapters_ || !adapters_->List(adapters, error)) {
        LogDebugAnsi("Call to GetAdaptersInfo failed.\n");
        return {};
    }
    return InternetAdapterAddresses(adapters);
}

CaptureStatus SocketMonitor::WaitUntilReady() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_ || m_bStop.load() || !IsRunning(); });
    return ready_ ? setupStatus_ : status_;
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

std::uint64_t SocketMonitor::DroppedPackets() const {
    return capture_ ? capture_->Dropped() : 0;
}

void SocketMonitor::Fail(CaptureError error, const std::wstring& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.error = error;
    status_.reason = reason;
}

bool SocketMonitor::SetUp() {
    if (!capture_ || !adapters_) {
        LogError(L"SocketMonitor: no packet capture for this system");
        Fail(CaptureError::Failed, L"Packet capture is not available on this system.");
        return false;
    }
    std::vector<NetworkAdapter> adapters;
    std::wstring error;
    if (!adapters_->List(adapters, error)) {
        LogError(L"listing the network adapters failed: %ls", error.c_str());
        Fail(CaptureError::Failed, L"Cannot list the network interfaces (" + error + L").");
        return false;
    }
    const std::optional<AddressPair> chosen = ChooseMonitoredAddress(adapters);
    if (!chosen) {
        LogError(L"slist->iAddressCount <= 0");
        Fail(CaptureError::NoAddress,
             L"No network interface that is up has an IPv4 address; connect the machine to a "
             L"network and try again.");
        return false;
    }
    const IpText text(chosen->address);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        m_dwMyIp = chosen->address;
        m_dwNetMask = chosen->mask;
        m_strMyIp = text.str();
        interface_ = chosen->adapter;
    }
    CaptureStatus status;
    if (!capture_->Open(chosen->adapter, status)) {
        LogError(L"opening the capture on %s failed: %ls", chosen->adapter.c_str(),
                 status.reason.c_str());
        Fail(status.error == CaptureError::None ? CaptureError::Failed : status.error,
             status.reason);
        return false;
    }
    return true;
}

std::uint32_t SocketMonitor::Run() {
    totalUpBytes = 0;
    totalDownBytes = 0;
    const bool ok = SetUp();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = true;
        setupStatus_ = status_;
    }
    changed_.notify_all();
    if (ok) {
        CaptureLoop();
        capture_->Close();
    }
    return 0;
}

bool SocketMonitor::PauseUnlessStopping(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_bStop.load(); });
}

void SocketMonitor::CaptureLoop() {
    PacketCounter counter(MonitoredAddress(m_dwMyIp, m_dwNetMask));
    int failures = 0;
    IpPacketView packet;
    std::wstring error;
    while (!m_bStop.load(std::memory_order_relaxed)) {
        switch (capture_->Read(packet, kReadTimeoutMs, error)) {
            case CaptureRead::Packet:
                failures = 0;
                if (counter.Count(packet.ip, packet.captured, packet.wire) ==
                    PacketClass::MissingAddress) {
                    return;
                }
                break;
            case CaptureRead::Timeout:
            case CaptureRead::Woken:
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
}

std::wstring DescribeCaptureFailure(const CaptureStatus& status) {
    if (status.ok()) {
        return L"";
    }
    return L"Cannot capture packets: " + status.reason;
}

}  // namespace tv
