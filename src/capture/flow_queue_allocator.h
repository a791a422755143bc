// The flow queue's allocator: it keeps the queue's freed storage blocks for
// reuse, so that once the queue has held a given number of records, pushing
// that many again takes no memory from the heap. Without it every few pushes
// would allocate a block and every drain return them, which dominates the cost
// of a captured packet.
//
// Used only by queueFlowInfo, whose every operation runs under csFlowQueue:
// the kept blocks are guarded by that lock.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace tv {
namespace flow_queue_detail {

// A block of at least bytes, reused when one of that size is kept.
void* TakeBlock(std::size_t bytes);
// Keeps the block for reuse (up to a limit), else frees it.
void GiveBlock(void* block, std::size_t bytes) noexcept;
// Blocks kept right now (for tests).
std::size_t KeptBlocks();

}  // namespace flow_queue_detail

template <class T>
class FlowQueueAllocator {
  public:
    using value_type = T;
    FlowQueueAllocator() noexcept = default;
    template <class U>
    FlowQueueAllocator(const FlowQueueAllocator<U>&) noexcept {}
    // Only the blocks of records are kept; the queue's index (an array of
    // block pointers, rarely resized) comes from the heap as usual.
    T* allocate(std::size_t n) {
        if constexpr (std::is_pointer_v<T>) {
            return std::allocator<T>().allocate(n);
        } else {
            return static_cast<T*>(flow_queue_detail::TakeBlock(n * sizeof(T)));
        }
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if constexpr (std::is_pointer_v<T>) {
            std::allocator<T>().deallocate(p, n);
        } else {
            flow_queue_detail::GiveBlock(p, n * sizeof(T));
        }
    }
    template <class U>
    bool operator==(const FlowQueueAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace tv
