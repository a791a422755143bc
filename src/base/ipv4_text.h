// The dotted text of an IPv4 address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

// "%d.%d.%d.%d" of an address held in network byte order, first octet first.
std::wstring FormatIPv4(std::uint32_t networkOrderAddress);

// The address of a dotted text "a.b.c.d", each byte in decimal from 0 to 255
// without leading zeros, in network byte order; empty for any other text.
std::optional<std::uint32_t> ParseIPv4(std::wstring_view text);

}  // namespace tv
