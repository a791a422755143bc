/*
 * Parses the user's comma-separated allow-list of numeric IPv4 and IPv6 addresses and prefixes,
 * and answers whether a client address is on it. ParseClientAllowList trims and splits the text,
 * and ParseEntry turns each entry into an Ipv6Prefix, holding IPv4 entries as IPv4-mapped IPv6 so
 * that Allows needs one prefix test for both families. Parsing stops at the first bad entry with
 * its reason in problem; an empty list lets every client in.
 */
#include "metrics/client_allow_list.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/ipv4_text.h"

namespace tv {
namespace {

// IPv4 entries live in ::ffff:0:0/96, where a dual-stack socket puts IPv4
// clients.
constexpr std::uint8_t kIpv4MappedBits = 96;

// Only spaces and tabs are trimmed; a text of nothing else gives an empty view.
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<Ipv6Prefix> ParseEntry(std::string_view entry, std::string& problem) {
    const std::string quoted = "\"" + std::string(entry) + "\"";
    const std::size_t slash = entry.find('/');
    // Without a '/', slash is npos and substr takes the whole entry as the host.
    const std::string_view host = entry.substr(0, slash);
    // ParseIPv4 and ParseIPv6 take wide text, so each byte is widened as it stands.
    const std::wstring wideHost(host.begin(), host.end());
    Ipv6Prefix prefix;
    std::uint8_t maxLength = 128;
    // IPv4 is tried first, and sets the longest allowed length to 32 instead of 128.
    if (const std::optional<std::uint32_t> ipv4 = ParseIPv4(wideHost)) {
        prefix.address = Ipv4MappedAddress(*ipv4);
        maxLength = 32;
    } else if (const std::optional<Ipv6Address> ipv6 = ParseIPv6(wideHost)) {
        prefix.address = *ipv6;
    } else {
        problem = quoted +
                  " is no numeric address or prefix: write e.g. 192.0.2.10, 192.0.2.0/24, "
                  "2001:db8::1 or 2001:db8::/32";
        return std::nullopt;
    }
    std::uint8_t length = maxLength;
    if (slash != std::string_view::npos) {
        const std::string_view bits = entry.substr(slash + 1);
        // from_chars into a uint8_t rejects a sign and reports out_of_range above 255; the length
        // > maxLength test then catches 33..255 for IPv4.
        const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), length);
        // "/" alone fails on empty bits, "24x" on end not reaching the end of bits.
        if (bits.empty() || ec != std::errc() || end != bits.data() + bits.size() ||
            length > maxLength) {
            problem = quoted + " has no prefix length from 0 to " + std::to_string(maxLength) +
                      " after its '/'";
            return std::nullopt;
        }
    }
    if (maxLength == 32) {
        length = static_cast<std::uint8_t>(length + kIpv4MappedBits);
    }
    // Bits past the length are ignored: 192.0.2.10/24 is 192.0.2.0/24.
    return PrefixOf(prefix.address, length);
}

}  // namespace

// An IPv4 client must come in mapped form to match the IPv4 entries; duplicate entries only repeat
// a test.
bool ClientAllowList::Allows(const Ipv6Address& client) const {
    return m_prefixes.empty() ||
           std::any_of(m_prefixes.begin(), m_prefixes.end(),
                       [&](const Ipv6Prefix& prefix) { return InPrefix(client, prefix); });
}

Ipv6Address Ipv4MappedAddress(std::uint32_t networkOrderAddress) {
    Ipv6Address address{};
    // Bytes 0..9 stay zero from the value-initialised array.
    address[10] = 0xff;
    address[11] = 0xff;
    // The address is copied as stored, so in network order its first octet lands in byte 12.
    std::memcpy(address.data() + 12, &networkOrderAddress, sizeof networkOrderAddress);
    return address;
}

std::optional<ClientAllowList> ParseClientAllowList(std::string_view text, std::string& problem) {
    std::vector<Ipv6Prefix> prefixes;
    // A blank text yields the empty list, which Allows treats as everyone.
    if (Trimmed(text).empty()) {
        return ClientAllowList();
    }
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // For the last entry comma is npos; substr clamps the oversized count to the end of text.
        const std::string_view entry = Trimmed(text.substr(start, comma - start));
        // Catches "a,,b" as well as a leading or trailing comma.
        if (entry.empty()) {
            problem = "\"" + std::string(text) + "\" has an empty entry between its commas";
            return std::nullopt;
        }
        // ParseEntry has already written problem when it fails.
        const std::optional<Ipv6Prefix> prefix = ParseEntry(entry, problem);
        if (!prefix) {
            return std::nullopt;
        }
        prefixes.push_back(*prefix);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return ClientAllowList(std::move(prefixes));
}

}  // namespace tv
