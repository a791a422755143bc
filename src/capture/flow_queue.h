// The bounded first-in first-out queue of flow records between the capture
// thread (producer) and the meter's tick (consumer). Every access goes through
// csFlowQueue. Packets of a flow that is already queued add to its record, so
// the queue holds flows, not packets; when the consumer falls behind and more
// than the bound of flows wait, the oldest are dropped and counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "capture/flow_info.h"
#include "capture/flow_ring.h"

namespace tv {

constexpr std::size_t MAX_COUNT = 1000000;

class FlowQueue {
  public:
    explicit FlowQueue(std::size_t bound = MAX_COUNT) : m_bound(bound) {}
    FlowQueue(const FlowQueue&) = delete;
    FlowQueue& operator=(const FlowQueue&) = delete;

    // The producer's hold on the queue for a batch of records: one lock for
    // the whole batch instead of one per packet.
    class Writer {
      public:
        explicit Writer(FlowQueue& queue) : m_queue(queue), m_lock(queue.csFlowQueue) {}
        // The bounded push of one record (merged into its flow's record when
        // that flow is queued).
        void Push(const FlowInfo& record) {
            if (m_queue.m_bKeepRecords.load(std::memory_order_relaxed)) {
                m_queue.queueFlowInfo.Push(record, m_queue.m_bound, m_queue.m_loss);
            }
        }

      private:
        FlowQueue& m_queue;
        std::lock_guard<std::mutex> m_lock;
    };

    // One bounded push under its own lock.
    void Push(const FlowInfo& record) { Writer(*this).Push(record); }

    // Takes the lock, hands each record queued now to `each` oldest first,
    // empties the queue, calls `after` once and releases the lock. Records
    // pushed meanwhile wait for the next drain. Returns the number of records.
    // now (the tick count) dates the drain: storage that no drain of the last
    // kKeepStorageMs needed is given back.
    template <class Each, class After>
    std::size_t Drain(std::uint32_t now, Each each, After after) {
        std::lock_guard<std::mutex> lock(csFlowQueue);
        const std::size_t n = queueFlowInfo.size();
        queueFlowInfo.ForEach(each);
        queueFlowInfo.clear();
        TrimLocked(now, n);
        after();
        return n;
    }
    static constexpr std::uint32_t kKeepStorageMs = 30000;

    // Whether pushed records are kept (the default). Where nothing needs them
    // (the kernel counts the bytes per owner), pushing costs nothing.
    void KeepRecords(bool keep) { m_bKeepRecords.store(keep, std::memory_order_relaxed); }
    bool KeepsRecords() const { return m_bKeepRecords.load(std::memory_order_relaxed); }

    std::size_t Bound() const { return m_bound; }
    std::size_t Size();
    // Records and bytes the bound dropped since the queue was made.
    FlowLoss Lost();
    // Those dropped since the last call (the tick reports them once).
    FlowLoss TakeNewLoss();
    // Records lost before they reached the queue (where the kernel records
    // the flows, its record's bound): in Lost(), reported already by whoever
    // lost them, so not in TakeNewLoss().
    void CountLossElsewhere(const FlowLoss& loss);
    // Storage the queue holds now.
    std::size_t ReservedBytes();

  private:
    std::mutex csFlowQueue;
    FlowRing queueFlowInfo;
    const std::size_t m_bound;
    std::atomic<bool> m_bKeepRecords{true};
    FlowLoss m_loss;          // since the queue was made
    FlowLoss m_lossReported;  // the part of m_loss TakeNewLoss has returned
    void TrimLocked(std::uint32_t now, std::size_t drained);

    // The largest drain lately and when it was.
    std::size_t m_recentPeak = 0;
    std::uint32_t m_recentPeakTick = 0;
};

}  // namespace tv
