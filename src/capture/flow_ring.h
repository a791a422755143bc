// The storage of the flow queue: records in the order their flows first
// arrived, in one ring, with an index from flow to record so that a packet of
// a flow already queued adds to that flow's record instead of queuing another.
// Not thread-safe: the flow queue guards it with its lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/flow_info.h"

namespace tv {

// What the bound made the queue drop: flow records and the bytes they held.
struct FlowLoss {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
};

class FlowRing {
  public:
    FlowRing();
    ~FlowRing();
    FlowRing(const FlowRing&) = delete;
    FlowRing& operator=(const FlowRing&) = delete;

    // Adds the record's length to the queued record of its flow, or appends
    // it. Before an append, when more than bound records are queued, the
    // oldest is dropped and counted in loss: at most bound + 1 records stay.
    void Push(const FlowInfo& record, std::size_t bound, FlowLoss& loss);

    std::size_t size() const { return static_cast<std::size_t>(m_tail - m_head); }
    bool empty() const { return m_tail == m_head; }
    const FlowInfo& front() const { return At(m_head); }
    // Visits the records oldest first.
    template <class Each>
    void ForEach(Each each) const {
        for (std::uint64_t seq = m_head; seq < m_tail; ++seq) {
            each(At(seq));
        }
    }
    // Empties the ring; the storage stays for the next records.
    void clear();
    // Gives the storage back down to what keepRecords records need (at least
    // a small base). Only while empty.
    void ShrinkTo(std::size_t keepRecords);

    // Storage held now, records and index together.
    std::size_t ReservedBytes() const;
    std::size_t Capacity() const { return m_capacity; }

  private:
    FlowInfo& At(std::uint64_t seq) { return m_records[seq & (m_capacity - 1)]; }
    const FlowInfo& At(std::uint64_t seq) const { return m_records[seq & (m_capacity - 1)]; }
    void Allocate(std::size_t capacity);
    void Release();
    // Rebuilds the index for the live records (dropping stale entries).
    void Reindex(std::size_t slotCount);
    void GrowRecords();
    void Insert(std::uint64_t seq);
    static std::uint64_t Hash(const FlowInfo& record);

    FlowInfo* m_records = nullptr;  // m_capacity records, a power of two
    std::size_t m_capacity = 0;
    std::uint64_t m_head = 0;  // sequence number of the oldest record
    std::uint64_t m_tail = 0;  // sequence number of the next record
    // Open addressing, linear probing: 0 is an empty slot, otherwise the
    // record's sequence number minus m_epoch plus one. A slot whose record has
    // been dropped is stale: skipped by lookups, reused by inserts.
    std::uint32_t* m_slots = nullptr;
    std::size_t m_slotCount = 0;  // a power of two, at least twice m_capacity
    std::size_t m_usedSlots = 0;  // live and stale
    std::uint64_t m_epoch = 0;
};

}  // namespace tv
