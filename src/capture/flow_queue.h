// The bounded first-in first-out queue of flow records between the capture
// thread (producer) and the meter's tick (consumer). Every access goes through
// csFlowQueue; when the consumer falls behind the oldest records are dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "capture/flow_info.h"
#include "capture/flow_queue_allocator.h"

namespace tv {

constexpr std::size_t MAX_COUNT = 1000000;

// A double-ended queue of records whose storage blocks are reused.
using FlowQueue = std::deque<FlowInfo, FlowQueueAllocator<FlowInfo>>;

extern FlowQueue queueFlowInfo;
extern std::mutex csFlowQueue;

// The bound in force (MAX_COUNT unless a test changed it).
std::size_t FlowQueueBound();
// Replaces the bound; for tests, which need not queue a million records.
void SetFlowQueueBound(std::size_t bound);

// Appends a copy of record. If more than the bound are queued already, the
// oldest is dropped first with the warning "queueFlowInfo.size() > MAX_COUNT",
// so the queue holds at most bound + 1 records.
void PushFlowInfo(const FlowInfo& record);

// Takes the lock, takes the n records queued now, hands each to `each` in
// capture order (removing it), calls `after` once, and releases the lock.
// Records pushed meanwhile wait for the next drain. Returns n.
template <class Each, class After>
std::size_t DrainFlowQueue(Each each, After after) {
    std::lock_guard<std::mutex> lock(csFlowQueue);
    const std::size_t n = queueFlowInfo.size();
    for (std::size_t i = 0; i < n; ++i) {
        const FlowInfo record = queueFlowInfo.front();
        queueFlowInfo.pop_front();
        each(record);
    }
    after();
    return n;
}

// The same with std::function; either may be empty.
std::size_t DrainFlowQueueTo(const std::function<void(const FlowInfo&)>& each,
                             const std::function<void()>& after);

// Number of records queued now (takes the lock).
std::size_t FlowQueueSize();
// Empties the queue (takes the lock).
void ClearFlowQueue();

}  // namespace tv
