// Fuzzes the IPv6 packet rules (capture/ipv6_rules.h): any captured bytes,
// read at their exact size (the sanitizers watch every read), classify
// without reading past their end, count the payload length plus the header
// (or the wire length for a zero payload length), and give ports only for
// TCP or UDP, behind headers that were all captured.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/ipv6_rules.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tv;
    // The monitored side, from the packet's own addresses where there are
    // any, so that both directions and the on-link test are reached.
    MonitoredIpv6 monitored;
    if (size >= 40) {
        Ipv6Address source;
        Ipv6Address destination;
        std::memcpy(source.data(), data + 8, 16);
        std::memcpy(destination.data(), data + 24, 16);
        monitored.addresses.push_back((data[1] & 1) != 0 ? source : destination);
        monitored.onLink.push_back({destination, static_cast<std::uint8_t>(data[2] % 129)});
    }
    const std::vector<std::uint8_t> packet(data, data + size);
    const Ipv6Verdict v = ClassifyIpv6Packet(packet.data(), packet.size(), 77777, monitored);
    if (size < 40 || (data[0] >> 4) != 6) {
        FUZZ_CHECK(v.kind == Ipv6Class::NotIpv6);
        return 0;
    }
    FUZZ_CHECK(v.kind != Ipv6Class::NotIpv6);
    if (v.kind != Ipv6Class::Counted) {
        FUZZ_CHECK(!v.hasPorts && v.length == 0);
        return 0;
    }
    const std::uint32_t payload = static_cast<std::uint32_t>(data[4] << 8 | data[5]);
    FUZZ_CHECK(v.length == (payload != 0 ? payload + 40 : 77777u));
    FUZZ_CHECK(!v.hasPorts || v.protocol == 6 || v.protocol == 17);
    FUZZ_CHECK(v.hasPorts || v.ports == 0);
    return 0;
}
