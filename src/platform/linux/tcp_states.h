// Linux TCP states in the MIB numbering the tables use (1 CLOSED .. 12).
#pragma once

#include <cstdint>

namespace tv::linux_os {

// The MIB state of a kernel TCP state (include/net/tcp_states.h); 0 for an
// unknown value.
std::uint32_t MibTcpStateFromLinux(std::uint8_t linuxState);

}  // namespace tv::linux_os
