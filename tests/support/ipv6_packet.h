// Building IPv6 packets for tests: the fixed header, raw extension headers
// and a transport header.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "base/ipv6_address.h"
#include "base/wide_text.h"

namespace tv::test {

inline Ipv6Address Ip6(const char* text) {
    const std::optional<Ipv6Address> address = ParseIPv6(FromUtf8(text));
    EXPECT_TRUE(address.has_value()) << text;
    return address.value_or(Ipv6Address{});
}

// An IPv6 packet: the fixed header, the extension headers given as raw bytes
// (each starting with its own next-header byte), then the transport header.
struct Ipv6Packet {
    const char* source = "2001:db8:1::10";
    const char* destination = "2001:db8:99::5";
    std::uint8_t firstNext = 17;
    std::vector<std::uint8_t> extensions;
    std::vector<std::uint8_t> transport = {0x13, 0x88, 0x00, 0x35, 0, 8, 0, 0};  // 5000 -> 53
    std::uint16_t payloadLength = 1200;

    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> bytes(40, 0);
        bytes[0] = 0x60;
        bytes[4] = static_cast<std::uint8_t>(payloadLength >> 8);
        bytes[5] = static_cast<std::uint8_t>(payloadLength);
        bytes[6] = firstNext;
        bytes[7] = 64;
        const Ipv6Address s = Ip6(source);
        const Ipv6Address d = Ip6(destination);
        std::copy(s.begin(), s.end(), bytes.begin() + 8);
        std::copy(d.begin(), d.end(), bytes.begin() + 24);
        bytes.insert(bytes.end(), extensions.begin(), extensions.end());
        bytes.insert(bytes.end(), transport.begin(), transport.end());
        return bytes;
    }
};

// A UDP header from port to port.
inline std::vector<std::uint8_t> UdpPorts(std::uint16_t from, std::uint16_t to) {
    return {static_cast<std::uint8_t>(from >> 8),
            static_cast<std::uint8_t>(from),
            static_cast<std::uint8_t>(to >> 8),
            static_cast<std::uint8_t>(to),
            0,
            8,
            0,
            0};
}

}  // namespace tv::test
