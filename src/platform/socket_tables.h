// The machine's TCP and UDP endpoint tables, IPv4 and IPv6, with the owning
// process of each endpoint, as the OS layer delivers them. Names no OS type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ipv6_address.h"

namespace tv {

// An IPv4 row's addresses are IPv4 addresses in network byte order (the first
// octet in the lowest-addressed byte). An IPv6 row (bIpv6) holds its addresses
// in the 16-byte fields instead and leaves the IPv4 ones 0. An IPv6 socket
// that also serves IPv4 (bound to ::, or connected to an IPv4 peer through
// one) is an IPv6 row, with :: or ::ffff:a.b.c.d addresses: the system lists
// it nowhere else. A port is held in network byte order in the low 16 bits of
// its field, whatever the family.
struct TcpTableRow {
    std::uint32_t dwState = 0;  // 1 CLOSED .. 12 DELETE-TCB (the MIB TCP state numbers)
    std::uint32_t dwLocalAddr = 0;
    std::uint32_t dwLocalPort = 0;
    std::uint32_t dwRemoteAddr = 0;
    std::uint32_t dwRemotePort = 0;
    std::uint32_t dwOwningPid = 0;  // 0 when the endpoint has no owner we can see
    bool bIpv6 = false;
    Ipv6Address ucLocalAddr{};  // IPv6 rows only
    Ipv6Address ucRemoteAddr{};
};

struct UdpTableRow {
    std::uint32_t dwLocalAddr = 0;
    std::uint32_t dwLocalPort = 0;
    std::uint32_t dwOwningPid = 0;
    bool bIpv6 = false;
    Ipv6Address ucLocalAddr{};  // IPv6 rows only
};

// MIB TCP state numbers.
enum MibTcpState : std::uint32_t {
    kTcpClosed = 1,
    kTcpListen = 2,
    kTcpSynSent = 3,
    kTcpSynRcvd = 4,
    kTcpEstablished = 5,
    kTcpFinWait1 = 6,
    kTcpFinWait2 = 7,
    kTcpCloseWait = 8,
    kTcpClosing = 9,
    kTcpLastAck = 10,
    kTcpTimeWait = 11,
    kTcpDeleteTcb = 12,
};

// Where the tables come from. Rows are sorted with the IPv4 rows first, then
// the IPv6 rows; within a family by local address, local port, remote address
// and remote port (addresses and ports compared as numbers, an IPv6 address
// as its 16 bytes from the first).
class SocketTableSource {
  public:
    virtual ~SocketTableSource() = default;
    // Whether the OS facility can be reached at all.
    virtual bool FacilityPresent() = 0;
    // Whether the facility can list the table of that protocol.
    virtual bool HasTcpTable() = 0;
    virtual bool HasUdpTable() = 0;
    // Replaces rows with a fresh table; 0 on success, otherwise a nonzero error
    // code (rows are then unspecified).
    virtual std::int32_t FetchTcpTable(std::vector<TcpTableRow>& rows) = 0;
    virtual std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) = 0;
    // A fetch's error code as a short English text.
    virtual std::wstring DescribeError(std::int32_t code) {
        return L"error " + std::to_wstring(code);
    }
};

}  // namespace tv
