// The dotted text of an IPv4 address.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

// "%d.%d.%d.%d" of an address held in network byte order, first octet first.
std::wstring FormatIPv4(std::uint32_t networkOrderAddress);

}  // namespace tv
