#include "capture/flow_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace tv {
namespace {

// The smallest ring kept: a quiet line never allocates after start.
constexpr std::size_t kBaseCapacity = 1024;
// An index this large is freed and taken again zeroed instead of cleared in
// place, so that the pages of a burst go back to the system.
constexpr std::size_t kReallocateIndexBytes = 1 << 20;
// Index values are 32-bit offsets from the epoch; before they would run out
// the index is rebuilt from the current oldest record.
constexpr std::uint64_t kEpochSpan = std::numeric_limits<std::uint32_t>::max() - 1;

std::size_t NextPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

template <class T>
T* AllocateZeroed(std::size_t count) {
    void* block = std::calloc(count, sizeof(T));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<T*>(block);
}

template <class T>
T* AllocateRaw(std::size_t count) {
    // Untouched pages of a large block cost no memory until records land there.
    void* block = std::malloc(count * sizeof(T));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<T*>(block);
}

}  // namespace

FlowRing::FlowRing() {
    Allocate(kBaseCapacity);
}

FlowRing::~FlowRing() {
    Release();
}

void FlowRing::Allocate(std::size_t capacity) {
    m_capacity = capacity;
    m_records = AllocateRaw<FlowInfo>(capacity);
    m_slotCount = capacity * 2;
    m_slots = AllocateZeroed<std::uint32_t>(m_slotCount);
    m_usedSlots = 0;
    m_head = m_tail = m_epoch = 0;
}

void FlowRing::Release() {
    std::free(m_records);
    std::free(m_slots);
    m_records = nullptr;
    m_slots = nullptr;
    m_capacity = m_slotCount = m_usedSlots = 0;
}

std::uint64_t FlowRing::Hash(const FlowInfo& r) {
    const std::uint64_t addresses = (std::uint64_t{r.dwSrcIp} << 32) | r.dwDstIp;
    const std::uint64_t rest = (std::uint64_t{r.wSrcPort} << 32) |
                               (std::uint64_t{r.wDstPort} << 16) |
                               (std::uint64_t{static_cast<std::uint8_t>(r.cProtocolType)} << 8) |
                               (r.bUpload ? 1u : 0u) | (r.bIpv6 ? 2u : 0u);
    std::uint64_t h = addresses * 0x9E3779B97F4A7C15ull ^ rest * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
}

void FlowRing::Push(const FlowInfo& record, std::size_t bound, FlowLoss& loss) {
    const std::size_t mask = m_slotCount - 1;
    std::size_t slot = static_cast<std::size_t>(Hash(record)) & mask;
    for (std::uint32_t value = m_slots[slot]; value != 0; value = m_slots[slot]) {
        const std::uint64_t seq = m_epoch + value - 1;
        if (seq >= m_head) {
            FlowInfo& queued = At(seq);
            if (queued.SameFlow(record)) {
                queued.llLength += record.llLength;
                return;
            }
        }
        slot = (slot + 1) & mask;
    }
    // A new flow.
    if (size() > bound) {
        const FlowInfo& oldest = At(m_head);
        ++loss.records;
        loss.bytes += static_cast<std::uint64_t>(oldest.llLength);
        ++m_head;
    }
    if (size() == m_capacity) {
        GrowRecords();
    }
    if (m_tail - m_epoch >= kEpochSpan) {
        Reindex(m_slotCount);
    }
    const std::uint64_t seq = m_tail++;
    At(seq) = record;
    Insert(seq);
}

void FlowRing::Insert(std::uint64_t seq) {
    if ((m_usedSlots + 1) * 2 > m_slotCount) {
        // Mostly stale entries of dropped records: rebuilding clears them and
        // indexes every live record, this one included.
        Reindex(std::max(m_slotCount, NextPowerOfTwo(size() * 4)));
        return;
    }
    const std::size_t mask = m_slotCount - 1;
    std::size_t slot = static_cast<std::size_t>(Hash(At(seq))) & mask;
    for (std::uint32_t value = m_slots[slot]; value != 0; value = m_slots[slot]) {
        if (m_epoch + value - 1 < m_head) {
            break;  // stale: reuse it
        }
        slot = (slot + 1) & mask;
    }
    if (m_slots[slot] == 0) {
        ++m_usedSlots;
    }
    m_slots[slot] = static_cast<std::uint32_t>(seq - m_epoch + 1);
}

void FlowRing::Reindex(std::size_t slotCount) {
    std::free(m_slots);
    m_slots = AllocateZeroed<std::uint32_t>(slotCount);
    m_slotCount = slotCount;
    m_usedSlots = 0;
    m_epoch = m_head;
    const std::size_t mask = m_slotCount - 1;
    for (std::uint64_t seq = m_head; seq < m_tail; ++seq) {
        std::size_t slot = static_cast<std::size_t>(Hash(At(seq))) & mask;
        while (m_slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        m_slots[slot] = static_cast<std::uint32_t>(seq - m_epoch + 1);
        ++m_usedSlots;
    }
}

void FlowRing::GrowRecords() {
    const std::size_t capacity = m_capacity * 2;
    FlowInfo* records = AllocateRaw<FlowInfo>(capacity);
    // Sequence numbers stay; each record moves to its place in the larger ring.
    for (std::uint64_t seq = m_head; seq < m_tail; ++seq) {
        records[seq & (capacity - 1)] = At(seq);
    }
    std::free(m_records);
    m_records = records;
    m_capacity = capacity;
    Reindex(std::max(m_slotCount, capacity * 2));
}

void FlowRing::clear() {
    m_head = m_tail = m_epoch = 0;
    m_usedSlots = 0;
    if (m_slotCount * sizeof(std::uint32_t) >= kReallocateIndexBytes) {
        std::free(m_slots);
        m_slots = AllocateZeroed<std::uint32_t>(m_slotCount);
    } else {
        std::memset(m_slots, 0, m_slotCount * sizeof(std::uint32_t));
    }
}

void FlowRing::ShrinkTo(std::size_t keepRecords) {
    if (!empty()) {
        return;
    }
    const std::size_t capacity = std::max(kBaseCapacity, NextPowerOfTwo(keepRecords));
    if (capacity >= m_capacity) {
        return;
    }
    Release();
    Allocate(capacity);
}

std::size_t FlowRing::ReservedBytes() const {
    return m_capacity * sizeof(FlowInfo) + m_slotCount * sizeof(std::uint32_t);
}

}  // namespace tv
