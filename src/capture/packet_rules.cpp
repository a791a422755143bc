/*
 * Turns one IP packet into a verdict and, for counted packets, into totals and a flow record.
 * ClassifyPacket tests an IPv4 header against the monitored address and its subnet, and builds the
 * record with ports where they can be read. PacketCounter::Count passes version-6 packets to
 * CountIpv6, which relies on ClassifyIpv6Packet; every other packet takes ClassifyPacket's
 * verdict, which brings the log lines, the duplicate identification test, the up or down total and
 * a push through the caller's queue writer.
 */
#include "capture/packet_rules.h"

#include <cstring>

#include "capture/wire_bytes.h"
#include "log/log.h"

namespace tv {
namespace {

constexpr std::size_t kMinHeader = 20;
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;

// memcpy reads an unaligned address without faulting. The value keeps the packet's byte order, so
// it compares directly with the network-order address and mask.
std::uint32_t Raw32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A 32-bit fold of an IPv6 address: its flows' identity in the queue.
std::uint32_t Fold(const std::uint8_t* address) {
    // Different addresses can fold to the same value, so their flows share one identity in the
    // queue.
    return Raw32(address) ^ Raw32(address + 4) ^ Raw32(address + 8) ^ Raw32(address + 12);
}

// Single writer: a plain load and store keeps each total indivisible for
// readers without the cost of a locked add.
void AddTo(std::atomic<std::uint64_t>& total, std::uint64_t bytes) {
    total.store(total.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

}  // namespace

PacketVerdict ClassifyPacket(const std::uint8_t* ip, std::size_t capturedLength,
                             std::uint32_t wireLength, const MonitoredAddress& monitored) {
    PacketVerdict v;
    // The version nibble and the 20-byte minimum are checked before any other header field is
    // read.
    if (ip == nullptr || capturedLength < kMinHeader || (ip[0] >> 4) != 4) {
        v.kind = PacketClass::NotIpv4;
        return v;
    }
    if (!monitored.chosen) {
        v.kind = PacketClass::MissingAddress;
        return v;
    }
    const std::uint32_t src = Raw32(ip + 12);
    const std::uint32_t dst = Raw32(ip + 16);
    // Comparing the addresses is comparing their dotted texts, which are canonical.
    const bool fromUs = src == monitored.address;
    if (!fromUs && dst != monitored.address) {
        v.kind = PacketClass::NotOurs;
        return v;
    }
    if ((src & monitored.mask) == (dst & monitored.mask)) {
        v.kind = PacketClass::LocalNetwork;
        return v;
    }

    v.kind = PacketClass::Counted;
    v.identification = Be16(ip + 4);
    v.protocol = ip[9];
    // The header's total length is counted, not the captured bytes. A total of 0 falls back to the
    // wire length.
    std::uint32_t length = Be16(ip + 2);
    if (length == 0) {
        length = wireLength;
    }

    FlowInfo& r = v.record;
    r.dwSrcIp = src;
    r.dwDstIp = dst;
    r.bUpload = fromUs;
    r.llLength = length;
    r.cProtocolType = -1;

    if (v.protocol == kTcp || v.protocol == kUdp) {
        // IHL counts 32-bit words: an IHL of 6 makes a 24-byte header, with the ports at bytes 24
        // to 27, so at least 28 bytes must have been captured.
        const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
        // A nonzero fragment offset in the low 13 bits marks a later fragment, which carries no
        // transport header.
        const bool firstFragment = (Be16(ip + 6) & 0x1FFF) == 0;
        if (headerLength >= kMinHeader && firstFragment && headerLength + 4 <= capturedLength) {
            r.wSrcPort = Be16(ip + headerLength);
            r.wDstPort = Be16(ip + headerLength + 2);
            r.cProtocolType = v.protocol == kTcp ? 1 : 0;
        }
    }
    return v;
}

PacketClass PacketCounter::Count(const std::uint8_t* ip, std::size_t capturedLength,
                                 std::uint32_t wireLength, FlowQueue::Writer& queue) {
    // Only version 6 branches here. Any other version goes to ClassifyPacket, which reports it as
    // NotIpv4.
    if (ip != nullptr && capturedLength > 0 && (ip[0] >> 4) == 6) {
        return CountIpv6(ip, capturedLength, wireLength, queue);
    }
    const PacketVerdict v = ClassifyPacket(ip, capturedLength, wireLength, monitored_);
    switch (v.kind) {
        case PacketClass::MissingAddress:
            // Without an IPv4 address but with IPv6 ones, the packet is only ignored, so capturing
            // goes on.
            if (!monitoredIpv6_.Empty()) {
                return PacketClass::NotOurs;  // an interface with IPv6 addresses only
            }
            LogError(L"this->m_strMyIp == NULL");
            return v.kind;
        case PacketClass::LocalNetwork:
            LogDebug(L"Local network traffic");
            return v.kind;
        case PacketClass::Counted:
            break;
        default:
            return v.kind;
    }
    // An identification of 0 never counts as a duplicate, and it is compared only with the last
    // counted IPv4 packet. A duplicate leaves lastIdentification_ unchanged and is still added and
    // queued below.
    lastWasDuplicate_ = lastIdentification_ != 0 && lastIdentification_ == v.identification;
    if (lastWasDuplicate_) {
        LogDebug(v.protocol == kTcp ? L"duplicate tcp packet identification"
                                    : L"duplicate udp packet identification");
    } else {
        lastIdentification_ = v.identification;
    }
    AddTo(v.record.bUpload ? totals_.totalUpBytes : totals_.totalDownBytes,
          static_cast<std::uint64_t>(v.record.llLength));
    queue.Push(v.record);
    return v.kind;
}

PacketClass PacketCounter::CountIpv6(const std::uint8_t* ip, std::size_t capturedLength,
                                     std::uint32_t wireLength, FlowQueue::Writer& queue) {
    // Each IPv6 class maps to the PacketClass with the same effect, so callers treat both families
    // alike.
    const Ipv6Verdict v = ClassifyIpv6Packet(ip, capturedLength, wireLength, monitoredIpv6_);
    switch (v.kind) {
        case Ipv6Class::NotIpv6:
            return PacketClass::NotIpv4;
        case Ipv6Class::NotOurs:
            return PacketClass::NotOurs;
        case Ipv6Class::LocalNetwork:
            LogDebug(L"Local network traffic");
            return PacketClass::LocalNetwork;
        case Ipv6Class::Counted:
            break;
    }
    // Built in one go: the queue reads it back at once.
    const FlowInfo r{
        .dwSrcIp = Fold(ip + 8),
        .dwDstIp = Fold(ip + 24),
        .wSrcPort = v.SourcePort(),
        .wDstPort = v.DestinationPort(),
        .cProtocolType = static_cast<std::int8_t>(!v.hasPorts          ? -1
                                                  : v.protocol == kTcp ? 1
                                                                       : 0),
        .bUpload = v.upload,
        .bIpv6 = true,
        .llLength = v.length,
    };
    const auto bytes = static_cast<std::uint64_t>(v.length);
    // Each counted IPv6 packet is added to the overall total and to the IPv6 total, so the IPv6
    // totals stay part of the overall ones.
    AddTo(v.upload ? totals_.totalUpBytes : totals_.totalDownBytes, bytes);
    AddTo(v.upload ? totals_.ipv6UpBytes : totals_.ipv6DownBytes, bytes);
    queue.Push(r);
    return PacketClass::Counted;
}

}  // namespace tv
