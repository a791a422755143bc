// The flow record handed from the capture thread to the per-executable
// accounting through the flow queue. One record stands for the packets of one
// flow (same addresses, ports, protocol and direction) that arrived since the
// queue was last drained: the accounting only adds lengths per local port and
// direction, so a flow's packets can wait as one record.
//
// An IPv6 flow keeps a 32-bit fold of each address in the address fields:
// enough to tell its flows apart in the queue, and the accounting needs the
// ports only. Only an IPv4 record's addresses have a text.
#pragma once

#include <cstdint>
#include <string>

#include "base/ipv4_text.h"

namespace tv {

struct FlowInfo {
    std::uint32_t dwSrcIp = 0;       // source address, network byte order
    std::uint32_t dwDstIp = 0;       // destination address, network byte order
    std::uint16_t wSrcPort = 0;      // host order; TCP and UDP only
    std::uint16_t wDstPort = 0;      // host order; TCP and UDP only
    std::int8_t cProtocolType = -1;  // 1 TCP, 0 UDP, -1 any other protocol
    bool bUpload = false;            // sent by the monitored address
    bool bIpv6 = false;              // an IPv6 flow (addresses folded)
    std::int64_t llLength = 0;       // bytes of the record's packets

    std::wstring strSrcIp() const { return FormatIPv4(dwSrcIp); }
    std::wstring strDstIp() const { return FormatIPv4(dwDstIp); }
    std::int32_t iSrcPort() const { return wSrcPort; }
    std::int32_t iDstPort() const { return wDstPort; }
    std::int32_t iProtocolType() const { return cProtocolType; }
    std::int64_t iLength() const { return llLength; }
    // The port of this machine's end.
    std::uint16_t LocalPort() const { return bUpload ? wSrcPort : wDstPort; }

    // Both records describe the same flow (the lengths may differ).
    bool SameFlow(const FlowInfo& other) const {
        return dwSrcIp == other.dwSrcIp && dwDstIp == other.dwDstIp && wSrcPort == other.wSrcPort &&
               wDstPort == other.wDstPort && cProtocolType == other.cProtocolType &&
               bUpload == other.bUpload && bIpv6 == other.bIpv6;
    }
};

// A million queued flows must fit in a few tens of megabytes.
static_assert(sizeof(FlowInfo) == 24, "FlowInfo grew");

}  // namespace tv
