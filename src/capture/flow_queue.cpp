#include "capture/flow_queue.h"

#include <atomic>

#include "log/log.h"

namespace tv {

namespace flow_queue_detail {
namespace {

// Kept blocks by size: the queue uses one size for its records and a few for
// its index. A freed block holds the link to the next kept one.
struct Bucket {
    std::size_t bytes = 0;
    void* head = nullptr;
    std::size_t count = 0;
};
constexpr std::size_t kBuckets = 4;
// Enough for about 200000 records between two drains (some 32 MiB); a longer
// backlog gives its surplus blocks back to the heap.
constexpr std::size_t kMaxKeptPerBucket = 65536;
Bucket g_buckets[kBuckets];

Bucket* BucketFor(std::size_t bytes, bool create) {
    for (Bucket& b : g_buckets) {
        if (b.bytes == bytes) {
            return &b;
        }
    }
    if (create) {
        for (Bucket& b : g_buckets) {
            if (b.bytes == 0) {
                b.bytes = bytes;
                return &b;
            }
        }
    }
    return nullptr;
}

}  // namespace

void* TakeBlock(std::size_t bytes) {
    Bucket* b = BucketFor(bytes, false);
    if (b != nullptr && b->head != nullptr) {
        void* block = b->head;
        b->head = *static_cast<void**>(block);
        --b->count;
        return block;
    }
    return ::operator new(bytes < sizeof(void*) ? sizeof(void*) : bytes);
}

void GiveBlock(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    Bucket* b = BucketFor(bytes, true);
    if (b == nullptr || b->count >= kMaxKeptPerBucket || bytes < sizeof(void*)) {
        ::operator delete(block);
        return;
    }
    *static_cast<void**>(block) = b->head;
    b->head = block;
    ++b->count;
}

std::size_t KeptBlocks() {
    std::size_t n = 0;
    for (const Bucket& b : g_buckets) {
        n += b.count;
    }
    return n;
}

}  // namespace flow_queue_detail

// Defined after the kept blocks so that it is destroyed before them.
FlowQueue queueFlowInfo;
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
