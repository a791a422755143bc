// Fuzzes what the capture does with the frames it takes: the link-layer header
// is stripped (under every framing), the packet is classified against a few
// monitored addresses, and counted into the totals and the flow queue.
//
// The input: an 8-byte header, then frames.
//   [0]    the capture's framing (a LinkType, modulo their number)
//   [1]    the monitored address (low two bits): 0 the source of the first
//          IPv4 packet, 1 its destination, 2 bytes [4..7], 3 none chosen
//   [2]    the subnet's prefix length (modulo 33)
//   [3]    the flow queue's bound (modulo 8): small, so that the queue drops
//   [4..7] an address, network byte order
// Each frame: its captured length (2 bytes, big-endian; cut at the input's
// end), its length on the wire (2 bytes, big-endian), then the captured bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/flow_info.h"
#include "capture/flow_queue.h"
#include "capture/ipv6_rules.h"
#include "capture/link_layer.h"
#include "capture/packet_rules.h"
#include "capture/traffic_totals.h"
#include "capture/wire_bytes.h"
#include "fuzz_check.h"

namespace tv {
namespace {

constexpr int kLinkTypeCount = static_cast<int>(LinkType::Unsupported) + 1;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kMaxFrames = 64;
constexpr std::uint16_t kIpv4 = 0x0800;
constexpr std::uint16_t kIpv6 = 0x86DD;

// A frame in a buffer of exactly its captured size, so that AddressSanitizer
// sees any read past the captured bytes.
struct Frame {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t captured = 0;
    std::uint32_t wire = 0;
};

std::uint32_t Raw32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The subnet mask of a prefix length, network byte order.
std::uint32_t MaskOfPrefix(unsigned prefix) {
    const std::uint32_t host = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
        static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
    return Raw32(bytes);
}

bool IsVlanTag(std::uint16_t etherType) {
    return etherType == 0x8100 || etherType == 0x88A8 || etherType == 0x9100;
}

std::uint32_t Family(const std::uint8_t* f, bool bigEndian) {
    return bigEndian ? (std::uint32_t{f[0]} << 24) | (std::uint32_t{f[1]} << 16) |
                           (std::uint32_t{f[2]} << 8) | f[3]
                     : (std::uint32_t{f[3]} << 24) | (std::uint32_t{f[2]} << 16) |
                           (std::uint32_t{f[1]} << 8) | f[0];
}

// The IP header found behind a header of headerLength bytes with its ether
// type at typeAt: only VLAN tags (4 bytes each, the type of what follows in
// their last two) lie between, and the last type is IPv4 over a version-4
// header or IPv6 over a version-6 one.
void CheckTypeChain(const std::uint8_t* f, std::size_t typeAt, std::size_t headerLength,
                    std::size_t offset) {
    FUZZ_CHECK(offset >= headerLength && (offset - headerLength) % 4 == 0);
    std::uint16_t etherType = Be16(f + typeAt);
    for (std::size_t tag = headerLength; tag < offset; tag += 4) {
        FUZZ_CHECK(IsVlanTag(etherType));
        etherType = Be16(f + tag + 2);
    }
    const int version = f[offset] >> 4;
    FUZZ_CHECK((etherType == kIpv4 && version == 4) || (etherType == kIpv6 && version == 6));
}

// An untagged frame that names IPv4 or IPv6 and has the matching version
// behind its header.
bool PlainIp(const std::uint8_t* f, std::size_t captured, std::size_t typeAt,
             std::size_t headerLength) {
    if (captured <= headerLength) {
        return false;
    }
    const int version = f[headerLength] >> 4;
    return (Be16(f + typeAt) == kIpv4 && version == 4) ||
           (Be16(f + typeAt) == kIpv6 && version == 6);
}

bool IsInet6(std::uint32_t family) {
    return family == 10 || family == 24 || family == 28 || family == 30;
}

void CheckStrip(const Frame& frame) {
    const std::uint8_t* f = frame.bytes.get();
    const std::size_t captured = frame.captured;
    for (int t = 0; t < kLinkTypeCount; ++t) {
        const auto type = static_cast<LinkType>(t);
        IpPacketView view;
        const bool found = StripLinkLayer(type, f, captured, frame.wire, view);
        std::size_t offset = 0;
        if (found) {
            FUZZ_CHECK(type != LinkType::Unsupported);
            FUZZ_CHECK(view.ip >= f && view.ip < f + captured);
            offset = static_cast<std::size_t>(view.ip - f);
            FUZZ_CHECK(view.captured == captured - offset);
            FUZZ_CHECK((view.ip[0] >> 4) == 4 || (view.ip[0] >> 4) == 6);
            FUZZ_CHECK(view.wire == (frame.wire > offset ? frame.wire - offset : 0));
        }
        switch (type) {
            case LinkType::Ethernet:
            case LinkType::LinuxCooked:
            case LinkType::LinuxCooked2: {
                const std::size_t headerLength = type == LinkType::Ethernet      ? 14
                                                 : type == LinkType::LinuxCooked ? 16
                                                                                 : 20;
                const std::size_t typeAt = type == LinkType::Ethernet      ? 12
                                           : type == LinkType::LinuxCooked ? 14
                                                                           : 0;
                if (found) {
                    CheckTypeChain(f, typeAt, headerLength, offset);
                }
                if (PlainIp(f, captured, typeAt, headerLength)) {
                    FUZZ_CHECK(found && offset == headerLength);
                }
                break;
            }
            case LinkType::RawIp:
                FUZZ_CHECK(found == (captured >= 1 && ((f[0] >> 4) == 4 || (f[0] >> 4) == 6)));
                FUZZ_CHECK(offset == 0);
                break;
            case LinkType::Null:
            case LinkType::Loop: {
                const bool null = type == LinkType::Null;
                const bool inet =
                    captured >= 4 && (Family(f, true) == 2 || (null && Family(f, false) == 2));
                const bool inet6 = captured >= 4 && (IsInet6(Family(f, true)) ||
                                                     (null && IsInet6(Family(f, false))));
                FUZZ_CHECK(!found || ((inet || inet6) && offset == 4));
                if (captured > 4 && ((inet && (f[4] >> 4) == 4) || (inet6 && (f[4] >> 4) == 6))) {
                    FUZZ_CHECK(found);
                }
                break;
            }
            case LinkType::Unsupported:
                FUZZ_CHECK(!found);
                break;
        }
    }
}

// The verdict on one packet as packet_rules.h describes it.
void CheckVerdict(const PacketVerdict& v, const std::uint8_t* ip, std::size_t captured,
                  std::uint32_t wire, const MonitoredAddress& m) {
    const bool ipv4 = ip != nullptr && captured >= 20 && (ip[0] >> 4) == 4;
    FUZZ_CHECK((v.kind == PacketClass::NotIpv4) == !ipv4);
    FUZZ_CHECK((v.kind == PacketClass::MissingAddress) == (ipv4 && !m.chosen));
    const FlowInfo& r = v.record;
    if (v.kind != PacketClass::Counted) {
        FUZZ_CHECK(r.SameFlow(FlowInfo{}) && r.llLength == 0);
    }
    if (!ipv4 || !m.chosen) {
        return;
    }
    const std::uint32_t src = Raw32(ip + 12);
    const std::uint32_t dst = Raw32(ip + 16);
    const bool ours = src == m.address || dst == m.address;
    const bool sameSubnet = ((src ^ dst) & m.mask) == 0;
    FUZZ_CHECK((v.kind == PacketClass::NotOurs) == !ours);
    FUZZ_CHECK((v.kind == PacketClass::LocalNetwork) == (ours && sameSubnet));
    if (v.kind != PacketClass::Counted) {
        return;
    }
    FUZZ_CHECK(r.dwSrcIp == src && r.dwDstIp == dst);
    FUZZ_CHECK(r.dwSrcIp == m.address || r.dwDstIp == m.address);
    FUZZ_CHECK(r.bUpload == (src == m.address));
    FUZZ_CHECK(v.identification == Be16(ip + 4) && v.protocol == ip[9]);
    const std::uint16_t totalLength = Be16(ip + 2);
    FUZZ_CHECK(r.llLength == (totalLength != 0 ? totalLength : wire));

    FUZZ_CHECK(r.cProtocolType >= -1 && r.cProtocolType <= 1);
    if (r.cProtocolType == -1) {
        FUZZ_CHECK(r.wSrcPort == 0 && r.wDstPort == 0);
    }
    // Ports exactly when the real header and the ports behind it were captured
    // and this is a first (or no) fragment.
    const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    const bool tcpOrUdp = ip[9] == 6 || ip[9] == 17;
    const bool portsCaptured = tcpOrUdp && headerLength >= 20 && headerLength + 4 <= captured &&
                               (Be16(ip + 6) & 0x1FFF) == 0;
    FUZZ_CHECK((r.cProtocolType != -1) == portsCaptured);
    if (portsCaptured) {
        FUZZ_CHECK(r.cProtocolType == (ip[9] == 6 ? 1 : 0));
        FUZZ_CHECK(r.wSrcPort == Be16(ip + headerLength) &&
                   r.wDstPort == Be16(ip + headerLength + 2));
    }
}

std::vector<Frame> SplitFrames(const std::uint8_t* data, std::size_t size) {
    std::vector<Frame> frames;
    std::size_t at = kHeaderBytes;
    while (at + 4 <= size && frames.size() < kMaxFrames) {
        Frame frame;
        frame.captured = std::min<std::size_t>(Be16(data + at), size - at - 4);
        frame.wire = Be16(data + at + 2);
        frame.bytes = std::make_unique<std::uint8_t[]>(frame.captured);
        std::memcpy(frame.bytes.get(), data + at + 4, frame.captured);
        at += 4 + frame.captured;
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace
}  // namespace tv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tv;
    if (size < kHeaderBytes) {
        return 0;
    }
    const auto link = static_cast<LinkType>(data[0] % kLinkTypeCount);
    const unsigned addressChoice = data[1] & 3;
    const std::uint32_t mask = MaskOfPrefix(data[2] % 33);
    const std::size_t bound = data[3] % 8;
    const std::uint32_t givenAddress = Raw32(data + 4);

    std::vector<Frame> frames = SplitFrames(data, size);
    std::vector<IpPacketView> packets(frames.size());
    std::vector<bool> stripped(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        CheckStrip(frames[i]);
        stripped[i] = StripLinkLayer(link, frames[i].bytes.get(), frames[i].captured,
                                     frames[i].wire, packets[i]);
    }

    // The monitored address: from the traffic itself, so that real frames
    // reach the counted path, or as given.
    MonitoredAddress monitored(givenAddress, mask);
    if (addressChoice == 3) {
        monitored = MonitoredAddress();
    } else if (addressChoice < 2) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (stripped[i] && packets[i].captured >= 20) {
                monitored =
                    MonitoredAddress(Raw32(packets[i].ip + (addressChoice == 0 ? 12 : 16)), mask);
                break;
            }
        }
    }
    const MonitoredAddress others[] = {MonitoredAddress(), MonitoredAddress(givenAddress, mask)};
    // The IPv6 side likewise, from the first IPv6 packet, with an on-link
    // prefix of the same byte's length.
    MonitoredIpv6 monitored6;
    for (std::size_t i = 0; addressChoice < 2 && i < frames.size(); ++i) {
        if (stripped[i] && packets[i].captured >= 40 && (packets[i].ip[0] >> 4) == 6) {
            Ipv6Address ours;
            std::memcpy(ours.data(), packets[i].ip + (addressChoice == 0 ? 8 : 24), ours.size());
            monitored6.addresses = {ours};
            monitored6.onLink = {PrefixOf(ours, static_cast<std::uint8_t>(data[2] % 129))};
            break;
        }
    }

    TrafficTotals totals;
    FlowQueue queue(bound);
    PacketCounter counter(monitored, monitored6, totals);
    std::uint64_t up6 = 0;
    std::uint64_t down6 = 0;
    std::uint64_t up = 0;
    std::uint64_t down = 0;
    std::uint64_t countedPackets = 0;
    {
        FlowQueue::Writer writer(queue);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& frame = frames[i];
            // The frame's bytes taken as an IP packet, whatever the framing.
            for (const MonitoredAddress& other : others) {
                CheckVerdict(ClassifyPacket(frame.bytes.get(), frame.captured, frame.wire, other),
                             frame.bytes.get(), frame.captured, frame.wire, other);
            }
            if (!stripped[i]) {
                continue;
            }
            const IpPacketView& p = packets[i];
            if ((p.ip[0] >> 4) == 6) {
                // The IPv6 rules (their own target checks them in depth):
                // the counter applies them, to the totals of both kinds.
                const Ipv6Verdict v6 = ClassifyIpv6Packet(p.ip, p.captured, p.wire, monitored6);
                const PacketClass kind = counter.Count(p.ip, p.captured, p.wire, writer);
                const PacketClass expected = v6.kind == Ipv6Class::NotIpv6   ? PacketClass::NotIpv4
                                             : v6.kind == Ipv6Class::NotOurs ? PacketClass::NotOurs
                                             : v6.kind == Ipv6Class::LocalNetwork
                                                 ? PacketClass::LocalNetwork
                                                 : PacketClass::Counted;
                FUZZ_CHECK(kind == expected);
                if (kind == PacketClass::Counted) {
                    ++countedPackets;
                    (v6.upload ? up : down) += v6.length;
                    (v6.upload ? up6 : down6) += v6.length;
                }
                FUZZ_CHECK(totals.totalUpBytes.load() == up &&
                           totals.totalDownBytes.load() == down);
                FUZZ_CHECK(totals.ipv6UpBytes.load() == up6 &&
                           totals.ipv6DownBytes.load() == down6);
                continue;
            }
            PacketVerdict verdict = ClassifyPacket(p.ip, p.captured, p.wire, monitored);
            CheckVerdict(verdict, p.ip, p.captured, p.wire, monitored);
            const PacketClass kind = counter.Count(p.ip, p.captured, p.wire, writer);
            if (verdict.kind == PacketClass::MissingAddress && !monitored6.addresses.empty()) {
                verdict.kind = PacketClass::NotOurs;  // an interface with IPv6 addresses only
            }
            FUZZ_CHECK(kind == verdict.kind);
            if (kind == PacketClass::Counted) {
                ++countedPackets;
                (verdict.record.bUpload ? up : down) +=
                    static_cast<std::uint64_t>(verdict.record.llLength);
            }
            FUZZ_CHECK(totals.totalUpBytes.load() == up && totals.totalDownBytes.load() == down);
            if (kind == PacketClass::MissingAddress) {
                break;  // the capture ends here
            }
        }
    }

    // The queue holds whole flows, each once, and loses no byte it does not
    // report.
    FUZZ_CHECK(queue.Size() <= bound + 1);
    std::vector<FlowInfo> drained;
    bool afterCalled = false;
    const std::size_t n = queue.Drain(
        0, [&](const FlowInfo& r) { drained.push_back(r); }, [&] { afterCalled = true; });
    FUZZ_CHECK(n == drained.size() && afterCalled);
    std::uint64_t drainedBytes = 0;
    for (std::size_t i = 0; i < drained.size(); ++i) {
        const FlowInfo& r = drained[i];
        if (!r.bIpv6) {
            FUZZ_CHECK(r.dwSrcIp == monitored.address || r.dwDstIp == monitored.address);
            FUZZ_CHECK(r.bUpload == (r.dwSrcIp == monitored.address));
        }
        FUZZ_CHECK(r.cProtocolType != -1 || (r.wSrcPort == 0 && r.wDstPort == 0));
        FUZZ_CHECK(r.llLength >= 0);
        drainedBytes += static_cast<std::uint64_t>(r.llLength);
        for (std::size_t j = 0; j < i; ++j) {
            FUZZ_CHECK(!drained[j].SameFlow(r));
        }
    }
    const FlowLoss lost = queue.Lost();
    FUZZ_CHECK(lost.records <= countedPackets);
    FUZZ_CHECK(drainedBytes + lost.bytes == up + down);
    const FlowLoss fresh = queue.TakeNewLoss();
    FUZZ_CHECK(fresh.records == lost.records && fresh.bytes == lost.bytes);
    const FlowLoss none = queue.TakeNewLoss();
    FUZZ_CHECK(none.records == 0 && none.bytes == 0);
    FUZZ_CHECK(queue.Size() == 0 && queue.Drain(
                                        1, [](const FlowInfo&) {}, [] {}) == 0);
    return 0;
}
