// Tells the packet monitor when the machine's network changed, so that it
// moves its capture to the interface that faces the Internet now. On a thread
// of its own it waits for the OS's word of a change (a link, an address or a
// route) and passes it on at once; the monitor takes the notices that come
// while it chooses as one. Without the OS's word it has the monitor look
// again every few seconds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/traffic_monitor.h"
#include "capture/worker_thread.h"
#include "platform/network_changes.h"

namespace tv {

class NetworkFollower : public WorkerThread {
  public:
    // watch may be null; the monitor must outlive the follower.
    NetworkFollower(std::unique_ptr<NetworkChangeWatch> watch, TrafficMonitor& monitor);
    ~NetworkFollower() override;

    std::uint32_t Run() override;
    // Sets m_bStop, wakes the thread and joins it.
    void Stop();
    // How many notices the monitor was given.
    std::uint64_t Notices() const { return notices_.load(); }

    // Without the OS's word: how often the monitor looks again.
    static constexpr int kPollMs = 5000;

  protected:
    void WakeForStop() override;

  private:
    void Notify();
    void Poll();

    std::unique_ptr<NetworkChangeWatch> watch_;
    TrafficMonitor& monitor_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::atomic<std::uint64_t> notices_{0};
};

}  // namespace tv
