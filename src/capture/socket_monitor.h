// The capture engine: on its own thread it chooses the Internet-facing IPv4
// address, captures every packet of that interface, counts the packets between
// that address and the world outside its subnet into the byte totals and
// queues their flow records. The packets are taken in batches, by its thread
// when many arrive and by the owner's CatchUp at each tick.
//
// Owner's use (any thread, typically the user-interface thread):
//   SocketMonitor monitor(platform.CreatePacketCapture(), platform.NetworkAdapters(),
//                         totals, queue);
//   monitor.Start();
//   CaptureStatus s = monitor.WaitUntilReady();   // or poll IsReady()/Status()
//   ... each tick: monitor.CatchUp(), then read the totals, drain the queue ...
//   monitor.Stop();                               // prompt, joined
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

class SocketMonitor : public WorkerThread {
  public:
    // The totals and the queue are the owner's and must outlive the monitor.
    SocketMonitor(std::unique_ptr<PacketCapture> capture, NetworkAdapterSource& adapters,
                  TrafficTotals& totals, FlowQueue& queue);
    ~SocketMonitor() override;

    // The capture: zeroes the totals, sets up, then counts packets until
    // m_bStop is set or the interface goes away; the packets the OS still
    // holds back when it stops are counted too. Returns 0.
    std::uint32_t Run() override;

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
    // Packets the capture reports it dropped.
    std::uint64_t DroppedPackets() const;

    // The monitored address and mask (network byte order) and the address's
    // dotted text. Written by the set-up; read them after WaitUntilReady.
    std::uint32_t m_dwMyIp = 0;
    std::uint32_t m_dwNetMask = 0;
    std::wstring m_strMyIp;

  protected:
    void WakeForStop() override;

  private:
    bool SetUp();
    void Fail(CaptureError error, const std::wstring& reason);
    void CaptureLoop();
    // Waits up to ms unless a stop is requested; false when stopping.
    bool PauseUnlessStopping(int ms);

    std::unique_ptr<PacketCapture> capture_;
    NetworkAdapterSource& adapters_;
    TrafficTotals& totals_;
    FlowQueue& queue_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    // One take at a time (the capture thread's, a catch-up): these and the
    // capture's reads are guarded by takeMutex_.
    std::mutex takeMutex_;
    bool captureOpen_ = false;
    std::unique_ptr<PacketCounter> counter_;
    std::unique_ptr<CountingSink> sink_;
    CaptureStatus status_;
    CaptureStatus setupStatus_;  // status_ as the set-up left it
    std::string interface_;
};

// The line written when capture cannot start, for a terminal or a dialog.
std::wstring DescribeCaptureFailure(const CaptureStatus& status);

}  // namespace tv
