// Builds IPv4 packets byte by byte for the capture tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tv::test {

// "a.b.c.d" -> the address in network byte order.
inline std::uint32_t Ip(const char* dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                   static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

struct Ipv4Fields {
    const char* src = "192.168.1.5";
    const char* dst = "8.8.8.8";
    std::uint8_t protocol = 6;
    std::uint16_t identification = 0;
    std::uint16_t totalLength = 1500;
    int ihlWords = 5;                  // header length in 32-bit words
    std::uint16_t fragmentOffset = 0;  // in 8-byte units
    std::uint16_t srcPort = 443;
    std::uint16_t dstPort = 51000;
    int captured = -1;  // bytes kept; -1: header, options and 8 more
};

inline std::vector<std::uint8_t> BuildIpv4(const Ipv4Fields& s) {
    const int header = s.ihlWords * 4;
    const int full = (header < 20 ? 20 : header) + 8;
    std::vector<std::uint8_t> p(static_cast<std::size_t>(full), 0);
    p[0] = static_cast<std::uint8_t>(0x40 | (s.ihlWords & 0x0F));
    p[2] = static_cast<std::uint8_t>(s.totalLength >> 8);
    p[3] = static_cast<std::uint8_t>(s.totalLength);
    p[4] = static_cast<std::uint8_t>(s.identification >> 8);
    p[5] = static_cast<std::uint8_t>(s.identification);
    p[6] = static_cast<std::uint8_t>((s.fragmentOffset >> 8) & 0x1F);
    p[7] = static_cast<std::uint8_t>(s.fragmentOffset);
    p[8] = 64;
    p[9] = s.protocol;
    const std::uint32_t src = Ip(s.src), dst = Ip(s.dst);
    std::memcpy(&p[12], &src, 4);
    std::memcpy(&p[16], &dst, 4);
    // Options (if any) are filled with a pattern that must never be read as ports.
    for (int i = 20; i < header; ++i) {
        p[static_cast<std::size_t>(i)] = 0xEE;
    }
    const std::size_t ports = static_cast<std::size_t>(header < 20 ? 20 : header);
    p[ports] = static_cast<std::uint8_t>(s.srcPort >> 8);
    p[ports + 1] = static_cast<std::uint8_t>(s.srcPort);
    p[ports + 2] = static_cast<std::uint8_t>(s.dstPort >> 8);
    p[ports + 3] = static_cast<std::uint8_t>(s.dstPort);
    if (s.captured >= 0 && static_cast<std::size_t>(s.captured) < p.size()) {
        p.resize(static_cast<std::size_t>(s.captured));
    }
    return p;
}

}  // namespace tv::test
