/*
 * Implements the monitor state that both counting methods share: a record of what is watched, the
 * set-up outcome, a pending network-change notice and the move statistics, all guarded by mutex_,
 * with one condition variable that wakes waiters on readiness, changes and stops. NetworkChanged
 * records a change from any thread, and TakeChange hands it to the monitor's thread. That thread
 * calls Choose to pick a target, Report to publish it, MarkReady once its set-up ends and
 * CountMove after each move. Report expects its caller to hold mutex_; the other members lock it
 * themselves.
 */
#include "capture/traffic_monitor.h"

#include <utility>

#include "base/ipv4_text.h"
#include "base/wide_text.h"
#include "capture/adapter_choice.h"
#include "log/log.h"

namespace tv {
namespace {

// Wall-clock microseconds, the clock the packets are stamped on; the steady clock taken beside it
// measures how long a move takes.
std::int64_t MicrosecondsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TrafficMonitor::TrafficMonitor(NetworkAdapterSource& adapters, bool countIpv6)
    : adapters_(adapters), countIpv6_(countIpv6) {}

void TrafficMonitor::Stop() {
    RequestStop();
    Join();
}

void TrafficMonitor::WakeForStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
    WakeLocked();
}

void TrafficMonitor::NetworkChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first notice of a burst is kept, so a later call before the thread takes the change
    // does not push the time forward: notices at 100 ms and 300 ms leave 100 ms.
    if (!changePending_) {
        changePending_ = true;
        changeNoticed_ = Clock::now();
        changeNoticedUs_ = MicrosecondsSinceEpoch();
    }
    // Woken even when a change was already pending, so a thread waiting here or for packets
    // (WakeLocked) always rechecks.
    changed_.notify_all();
    WakeLocked();
}

bool TrafficMonitor::TakeChange(Clock::time_point& noticed, std::int64_t& noticedUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    noticed = changeNoticed_;
    noticedUs = changeNoticedUs_;
    // The flag is read and cleared in one step under the lock, so each change is taken once; a
    // notice after this starts a new pending change with a fresh time.
    return std::exchange(changePending_, false);
}

bool TrafficMonitor::ChangePending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changePending_;
}

void TrafficMonitor::Report(const std::optional<CaptureTarget>& target,
                            const CaptureStatus& status) {
    target_ = target;
    // No target zeroes the address and the mask, and a zero address leaves the dotted text empty,
    // which MaskText also reads as not set up.
    m_dwMyIp = target_ ? target_->address : 0;
    m_dwNetMask = target_ ? target_->mask : 0;
    m_strMyIp = m_dwMyIp != 0 ? FormatIPv4(m_dwMyIp) : std::wstring();
    interface_ = target_ ? ToUtf8(target_->ShownName()) : std::string();
    status_ = status;
}

void TrafficMonitor::Fail(CaptureError error, const std::wstring& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.error = error;
    status_.reason = reason;
}

void TrafficMonitor::MarkReady() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = true;
        setupStatus_ = status_;
    }
    // Notified after the lock is released; WaitUntilReady rechecks ready_ under the lock when it
    // wakes.
    changed_.notify_all();
}

void TrafficMonitor::CountMove(Clock::time_point noticed, const std::optional<CaptureTarget>& next,
                               const std::optional<CaptureTarget>& current,
                               const CaptureStatus& status) {
    // Elapsed time from the first notice to now: a change noticed 40 ms ago gives 40.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - noticed).count();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++moves_;
        lastMoveMs_ = ms;
    }
    // The new target is logged as nothing unless the move succeeded, and the reason is appended
    // only for a failure other than NoAddress.
    LogWarning(L"The network changed: monitoring %ls instead of %ls (moved in %lld ms)%ls",
               DescribeCaptureTarget(status.ok() ? next : std::nullopt).c_str(),
               DescribeCaptureTarget(current).c_str(), static_cast<long long>(ms),
               status.ok() || status.error == CaptureError::NoAddress
                   ? L""
                   : (L": " + status.reason).c_str());
}

bool TrafficMonitor::PauseUnlessStopping(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value, true once m_bStop is set, so this gives false when
    // stopping and true after a full pause.
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_bStop.load(); });
}

void TrafficMonitor::WaitForChangeOrStop() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return m_bStop.load() || changePending_; });
}

CaptureStatus TrafficMonitor::WaitUntilReady() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Also ends the wait when the thread is not running, so a monitor never started does not block
    // its caller.
    changed_.wait(lock, [&] { return ready_ || m_bStop.load() || !IsRunning(); });
    if (!ready_) {
        // Never started, or stopped before it set up: nothing is counted.
        return CaptureStatus{CaptureError::Failed, L"The capture thread did not run."};
    }
    return setupStatus_;
}

bool TrafficMonitor::IsReady() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
}

CaptureStatus TrafficMonitor::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::string TrafficMonitor::InterfaceName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return interface_;
}

std::wstring TrafficMonitor::AddressText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return m_strMyIp;
}

std::wstring TrafficMonitor::MaskText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return m_strMyIp.empty() ? std::wstring() : FormatIPv4(m_dwNetMask);
}

std::optional<CaptureTarget> TrafficMonitor::Target() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return target_;
}

std::uint64_t TrafficMonitor::Moves() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return moves_;
}

std::int64_t TrafficMonitor::LastMoveMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastMoveMs_;
}

bool TrafficMonitor::Choose(std::optional<CaptureTarget>& target,
                            std::vector<NetworkAdapter>& adapters, std::wstring& reason) {
    // The addresses a capture could bind, then the adapters with their
    // gateways; a failed adapter query leaves the local addresses to choose from.
    std::vector<NetworkAdapter> local;
    std::wstring error;
    // Without the local addresses there is nothing to choose from, so the choice fails with the
    // reason.
    if (!adapters_.ListLocalAddresses(local, error)) {
        LogError(
            L"WSAIoctl(m_Socket,SIO_ADDRESS_LIST_QUERY,NULL,0,&buffer,2048,&dwBytesRet,NULL,"
            L"NULL)==SOCKET_ERROR");
        reason = L"Cannot list the network interfaces (" + error + L").";
        return false;
    }
    adapters.clear();
    // A failed adapter query is tolerated: the list is left empty and the choice rests on the
    // local addresses alone.
    if (!adapters_.List(adapters, error)) {
        LogDebugAnsi("Call to GetAdaptersInfo failed.\n");
        adapters.clear();
    }
    target = ChooseCaptureTarget(adapters, local, countIpv6_);
    return true;
}

std::wstring DescribeCaptureFailure(const CaptureStatus& status) {
    if (status.ok()) {
        return L"";
    }
    return L"Cannot capture packets: " + status.reason;
}

}  // namespace tv
