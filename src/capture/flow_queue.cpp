#include "capture/flow_queue.h"

namespace tv {

std::size_t FlowQueue::Size() {
    std::lock_guard<std::mutex> lock(csFlowQueue);
    return queueFlowInfo.size();
}

FlowLoss FlowQueue::Lost() {
    std::lock_guard<std::mutex> lock(csFlowQueue);
    return m_loss;
}

FlowLoss FlowQueue::TakeNewLoss() {
    std::lock_guard<std::mutex> lock(csFlowQueue);
    const FlowLoss fresh{m_loss.records - m_lossReported.records,
                         m_loss.bytes - m_lossReported.bytes};
    m_lossReported = m_loss;
    return fresh;
}

void FlowQueue::CountLossElsewhere(const FlowLoss& loss) {
    std::lock_guard<std::mutex> lock(csFlowQueue);
    m_loss.records += loss.records;
    m_loss.bytes += loss.bytes;
    m_lossReported.records += loss.records;
    m_lossReported.bytes += loss.bytes;
}

std::size_t FlowQueue::ReservedBytes() {
    std::lock_guard<std::mutex> lock(csFlowQueue);
    return queueFlowInfo.ReservedBytes();
}

void FlowQueue::TrimLocked(std::uint32_t now, std::size_t drained) {
    // The storage a burst needed stays while such bursts recur (no allocation
    // per tick under a steady load) and goes back once none came for a while.
    if (drained >= m_recentPeak || now - m_recentPeakTick >= kKeepStorageMs) {
        m_recentPeak = drained;
        m_recentPeakTick = now;
    }
    queueFlowInfo.ShrinkTo(m_recentPeak + 1);
}

}  // namespace tv
