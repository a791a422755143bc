#include "capture/network_follower.h"

#include <chrono>
#include <string>

#include "log/log.h"

namespace tv {
namespace {

// The watch's own wait; a stop wakes it at once.
constexpr int kWaitMs = 60000;

}  // namespace

NetworkFollower::NetworkFollower(std::unique_ptr<NetworkChangeWatch> watch, TrafficMonitor& monitor)
    : watch_(std::move(watch)), monitor_(monitor) {}

NetworkFollower::~NetworkFollower() {
    Stop();
}

void NetworkFollower::Stop() {
    RequestStop();
    Join();
}

void NetworkFollower::WakeForStop() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    stopped_.notify_all();
    if (watch_) {
        watch_->Wake();
    }
}

void NetworkFollower::Notify() {
    ++notices_;
    monitor_.NetworkChanged();
}

std::uint32_t NetworkFollower::Run() {
    std::wstring error;
    if (!watch_ || !watch_->Open(error)) {
        LogWarning(L"no word of network changes (%ls): looking again every %d s",
                   watch_ ? error.c_str() : L"not available on this system", kPollMs / 1000);
        Poll();
        return 0;
    }
    while (!m_bStop.load()) {
        // At once: traffic already takes the new way. The changes that follow
        // (an address, then its routes) come while the monitor is choosing and
        // make it choose once more; notices wait for it as one.
        if (watch_->WaitForChange(kWaitMs) && !m_bStop.load()) {
            Notify();
        }
    }
    return 0;
}

void NetworkFollower::Poll() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_.wait_for(lock, std::chrono::milliseconds(kPollMs),
                              [&] { return m_bStop.load(); })) {
        lock.unlock();
        Notify();
        lock.lock();
    }
}

}  // namespace tv
