#include "capture/flow_queue.h"

#include <atomic>

#include "log/log.h"

namespace tv {

std::deque<FlowInfo> queueFlowInfo;
std::mutex csFlowQueue;

namespace {
std::atomic<std::size_t> g_bound{MAX_COUNT};
}

std::size_t FlowQueueBound() {
    return g_bound.load(std::memory_order_relaxed);
}

void SetFlowQueueBound(std::size_t bound) {
    g_bound.store(bound, std::memory_order_relaxed);
}

void PushFlowInfo(const FlowInfo& record) {
    std::lock_guard<std::mutex> lock(csFlowQueue);
    if (queueFlowInfo.size() > FlowQueueBound()) {
        LogWarning(L"queueFlowInfo.size() > MAX_COUNT");
        queueFlowInfo.pop_front();
    }
    queueFlowInfo.push_back(record);
}

std::size_t DrainFlowQueueTo(const std::function<void(const FlowInfo&)>& each,
                             const std::function<void()>& after) {
    return DrainFlowQueue(
        [&](const FlowInfo& record) {
            if (each) {
                each(record);
            }
        },
        [&] {
            if (after) {
                after();
            }
        });
}

std::size_t FlowQueueSize() {
    std::lock_guard<std::mutex> lock(csFlowQueue);
    return queueFlowInfo.size();
}

void ClearFlowQueue() {
    std::lock_guard<std::mutex> lock(csFlowQueue);
    queueFlowInfo.clear();
}

}  // namespace tv
