// What the capture does with one IPv4 packet: the address tests, the length
// counted, the direction and the flow record. Pure functions of the packet's
// bytes and the monitored address, so they are tested without any OS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/flow_info.h"

namespace tv {

// The address the capture watches, with the mask of its subnet. An empty text
// means no address was chosen; the capture then ends at its first packet.
struct MonitoredAddress {
    std::uint32_t address = 0;  // network byte order
    std::uint32_t mask = 0;     // network byte order
    IpText text;                // dotted form of address (m_strMyIp)

    MonitoredAddress() = default;
    MonitoredAddress(std::uint32_t networkOrderAddress, std::uint32_t networkOrderMask)
        : address(networkOrderAddress), mask(networkOrderMask), text(networkOrderAddress) {}
};

enum class PacketClass {
    NotIpv4,         // too short for an IPv4 header, or another IP version: ignored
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
// fragments leave the record without ports and with iProtocolType -1, so that
// it is counted but never attributed to a port.
PacketVerdict ClassifyPacket(const std::uint8_t* ip, std::size_t capturedLength,
                             std::uint32_t wireLength, const MonitoredAddress& monitored);

// Applies the verdicts of successive packets: the log lines, the duplicate
// identification test, the totals and the bounded push. Used by one capture
// thread; allocation-free for counted packets.
class PacketCounter {
  public:
    explicit PacketCounter(const MonitoredAddress& monitored) : monitored_(monitored) {}
    // Counts one packet; returns its class. MissingAddress means stop capturing.
    PacketClass Count(const std::uint8_t* ip, std::size_t capturedLength, std::uint32_t wireLength);
    // Whether the last counted packet repeated the identification before it
    // (it is counted all the same; the test only writes a debug line).
    bool LastWasDuplicate() const { return lastWasDuplicate_; }

  private:
    MonitoredAddress monitored_;
    std::uint16_t lastIdentification_ = 0;
    bool lastWasDuplicate_ = false;
};

}  // namespace tv
