// What the capture does with one IPv4 packet: the address tests, the length
// counted, the direction and the flow record; and the counting of IPv4 and
// IPv6 packets (the IPv6 rules are in ipv6_rules.h). Pure functions of the
// packet's bytes and the monitored addresses, so they are tested without any OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "capture/flow_info.h"
#include "capture/flow_queue.h"
#include "capture/ipv6_rules.h"
#include "capture/traffic_totals.h"

namespace tv {

// The address the capture watches, with the mask of its subnet. Without one
// (no address was chosen) the capture ends at its first packet.
struct MonitoredAddress {
    std::uint32_t address = 0;  // network byte order
    std::uint32_t mask = 0;     // network byte order
    bool chosen = false;

    MonitoredAddress() = default;
    MonitoredAddress(std::uint32_t networkOrderAddress, std::uint32_t networkOrderMask)
        : address(networkOrderAddress), mask(networkOrderMask), chosen(true) {}
};

enum class PacketClass {
    NotIpv4,         // too short for an IP header, or another IP version: ignored
    MissingAddress,  // no monitored address: the capture must end
    NotOurs,         // neither end is the monitored address: ignored silently
    LocalNetwork,    // both ends in the monitored subnet: ignored
    Counted,         // added to a total and queued
};

struct PacketVerdict {
    PacketClass kind = PacketClass::NotIpv4;
    std::uint16_t identification = 0;  // IP identification (duplicate test)
    std::uint8_t protocol = 0;         // IP protocol byte
    FlowInfo record;                   // filled for Counted
};

// Classifies one packet.
//   ip:             the packet from its IPv4 header on
//   capturedLength: bytes available at ip
//   wireLength:     the packet's length on the wire from the IP header on; it is
//                   counted when the header's total length is 0 (offload
//                   super-packets report 0 there)
// The ports are read behind the real header length (IHL); a header length
// below 20 bytes, a header or ports beyond the captured bytes, and non-first
// fragments leave the record without ports and with protocol type -1, so that
// it is counted but never attributed to a port.
PacketVerdict ClassifyPacket(const std::uint8_t* ip, std::size_t capturedLength,
                             std::uint32_t wireLength, const MonitoredAddress& monitored);

// Applies the verdicts of successive packets of either family: the log lines,
// the duplicate identification test, the totals and the bounded push. Used by
// one capture thread; allocation-free for counted packets once the queue has
// grown.
class PacketCounter {
  public:
    PacketCounter(const MonitoredAddress& monitored, TrafficTotals& totals)
        : monitored_(monitored), totals_(totals) {}
    // With IPv6 addresses too; an interface may have those only.
    PacketCounter(const MonitoredAddress& monitored, const MonitoredIpv6& monitoredIpv6,
                  TrafficTotals& totals)
        : monitored_(monitored), monitoredIpv6_(monitoredIpv6), totals_(totals) {}
    // Counts one packet, pushing its record through the queue writer the
    // caller holds for the batch; returns its class. MissingAddress (no
    // address of either family to monitor) means stop capturing.
    PacketClass Count(const std::uint8_t* ip, std::size_t capturedLength, std::uint32_t wireLength,
                      FlowQueue::Writer& queue);
    // The same with a lock of its own on the queue.
    PacketClass Count(const std::uint8_t* ip, std::size_t capturedLength, std::uint32_t wireLength,
                      FlowQueue& queue) {
        FlowQueue::Writer writer(queue);
        return Count(ip, capturedLength, wireLength, writer);
    }
    // Whether the last counted packet repeated the identification before it
    // (it is counted all the same; the test only writes a debug line).
    bool LastWasDuplicate() const { return lastWasDuplicate_; }

  private:
    PacketClass CountIpv6(const std::uint8_t* ip, std::size_t capturedLength,
                          std::uint32_t wireLength, FlowQueue::Writer& queue);

    MonitoredAddress monitored_;
    PreparedIpv6 monitoredIpv6_;
    TrafficTotals& totals_;
    std::uint16_t lastIdentification_ = 0;
    bool lastWasDuplicate_ = false;
};

}  // namespace tv
