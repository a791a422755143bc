/*
 * Works on IPv6 addresses as 16 network-order bytes: it tests and clears prefixes, flags addresses
 * that never reach the Internet, and converts to and from text. ParseIPv6 splits text at a single
 * "::" and hands each side to ParseGroups, which reads hex groups and, on the right side, an
 * optional dotted IPv4 tail through ParseIPv4. FormatIPv6 finds the longest run of zero groups to
 * compress. For IPv4-mapped addresses it stops after six groups and prints the last four bytes in
 * dotted form.
 */
#include "base/ipv6_address.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ipv4_text.h"

namespace tv {
namespace {

std::uint16_t Group(const Ipv6Address& a, int i) {
    // Group i is bytes 2i and 2i+1, high byte first.
    return static_cast<std::uint16_t>((a[2 * i] << 8) | a[2 * i + 1]);
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

// The groups of one side of "::" (or of a whole address), the last of which
// may be a dotted IPv4 address counting as two groups.
bool ParseGroups(const std::wstring& text, bool mayEndDotted, std::vector<std::uint16_t>& groups) {
    // An empty side of "::", as on the left of "::1", gives no groups and succeeds.
    if (text.empty()) {
        return true;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(L':', start);
        // When no colon follows, colon - start is huge, and substr clamps it, so piece is the rest
        // of the text.
        const std::wstring piece = text.substr(start, colon - start);
        const bool last = colon == std::wstring::npos;
        if (last && mayEndDotted && piece.find(L'.') != std::wstring::npos) {
            const std::optional<std::uint32_t> ipv4 = ParseIPv4(piece);
            if (!ipv4) {
                return false;
            }
            std::uint8_t b[4];
            std::memcpy(b, &*ipv4, sizeof b);
            groups.push_back(static_cast<std::uint16_t>((b[0] << 8) | b[1]));
            groups.push_back(static_cast<std::uint16_t>((b[2] << 8) | b[3]));
            return true;
        }
        // An empty piece rejects a stray single colon, as in "1:" or ":1"; more than four hex
        // digits cannot fit a group.
        if (piece.empty() || piece.size() > 4) {
            return false;
        }
        unsigned value = 0;
        for (wchar_t c : piece) {
            const int h = HexValue(c);
            if (h < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(h);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (last) {
            return true;
        }
        start = colon + 1;
    }
}

}  // namespace

bool InPrefix(const Ipv6Address& address, const Ipv6Prefix& prefix) {
    // Lengths over 128 act as 128; whole bytes are compared, then the leftover bits under a mask,
    // so /10 compares one byte and then mask 0xc0.
    const int bits = std::min<int>(prefix.length, 128);
    const int whole = bits / 8;
    if (!std::equal(address.begin(), address.begin() + whole, prefix.address.begin())) {
        return false;
    }
    const int rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (address[whole] & mask) == (prefix.address[whole] & mask);
}

Ipv6Prefix PrefixOf(const Ipv6Address& address, std::uint8_t length) {
    Ipv6Prefix prefix;
    prefix.length = std::min<std::uint8_t>(length, 128);
    for (int i = 0; i < 16; ++i) {
        // Each byte keeps between 0 and 8 of its top bits: 0xff00 >> bits, cut to a byte, gives
        // 0x00 for 0 bits, 0xe0 for 3 and 0xff for 8.
        const int bits = std::clamp(prefix.length - 8 * i, 0, 8);
        prefix.address[i] = static_cast<std::uint8_t>(address[i] & (0xff00 >> bits));
    }
    return prefix;
}

bool NeverInternet(const Ipv6Address& a) {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (int i = 0; i < 8; ++i) {
        // The halves are built as big-endian numbers, the form the constexpr overload tests.
        high = high << 8 | a[i];
        low = low << 8 | a[i + 8];
    }
    return NeverInternet(high, low);
}

bool IsIpv4Mapped(const Ipv6Address& a) {
    return std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
           a[10] == 0xff && a[11] == 0xff;
}

std::wstring FormatIPv6(const Ipv6Address& a) {
    // A mapped address compresses over its first six groups only, since the last two are printed
    // as dotted bytes.
    const int groups = IsIpv4Mapped(a) ? 6 : 8;
    // The longest run of zero groups, at least two long.
    int bestStart = -1;
    // Starting at 1 keeps a single zero group out of "::", and the strict > keeps the first of
    // equal runs: 1:0:0:2:0:0:0:3 gives "1:0:0:2::3".
    int bestLength = 1;
    for (int i = 0; i < groups;) {
        if (Group(a, i) != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < groups && Group(a, j) == 0) {
            ++j;
        }
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(39);
    for (int i = 0; i < groups; ++i) {
        if (i == bestStart) {
            text += L"::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != L':') {
            text += L':';
        }
        const std::uint16_t g = Group(a, i);
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (g >> shift) & 0xf;
            // Leading zero digits are skipped, but the last digit is always written, so a zero
            // group prints as "0".
            if (digit != 0 || started || shift == 0) {
                text += kHex[digit];
                started = true;
            }
        }
    }
    if (groups == 6) {
        if (text.back() != L':') {
            text += L':';
        }
        for (int i = 12; i < 16; ++i) {
            text += std::to_wstring(a[i]);
            if (i < 15) {
                text += L'.';
            }
        }
    }
    return text;
}

std::optional<Ipv6Address> ParseIPv6(const std::wstring& text) {
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    const std::size_t gap = text.find(L"::");
    if (gap == std::wstring::npos) {
        if (!ParseGroups(text, true, head) || head.size() != 8) {
            return std::nullopt;
        }
    } else {
        // A second "::" searched from gap + 1 also catches ":::"; head and tail together hold at
        // most seven groups, because "::" stands for at least one zero group.
        if (text.find(L"::", gap + 1) != std::wstring::npos ||
            !ParseGroups(text.substr(0, gap), false, head) ||
            !ParseGroups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 7) {
            return std::nullopt;
        }
    }
    // Zero-initialised, so the groups that "::" stands for stay zero while the tail is placed at
    // the end.
    Ipv6Address address{};
    for (std::size_t i = 0; i < head.size(); ++i) {
        address[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        address[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const std::size_t g = 8 - tail.size() + i;
        address[2 * g] = static_cast<std::uint8_t>(tail[i] >> 8);
        address[2 * g + 1] = static_cast<std::uint8_t>(tail[i]);
    }
    return address;
}

}  // namespace tv
