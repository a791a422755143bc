// The machine's TCP and UDP endpoint tables, IPv4 and IPv6, with the owning
// process of each endpoint, as the OS layer delivers them. Names no OS type.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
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
//
// qwSocketId names the socket of a row for as long as it is open: the same
// socket has it in every fetch, and no other open socket has it. 0 when the
// platform has no such name, or when no process holds the endpoint (TIME-WAIT).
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
    std::uint64_t qwSocketId = 0;
};

struct UdpTableRow {
    std::uint32_t dwLocalAddr = 0;
    std::uint32_t dwLocalPort = 0;
    std::uint32_t dwOwningPid = 0;
    bool bIpv6 = false;
    Ipv6Address ucLocalAddr{};  // IPv6 rows only
    std::uint64_t qwSocketId = 0;
};

// Who holds an open socket: the process, and the descriptor (handle) by which
// it holds it. dwPid 0: no process we can see.
struct SocketHolder {
    std::uint32_t dwPid = 0;
    std::uint32_t dwHandle = 0;
};
// Socket ids (qwSocketId) to their holders.
using SocketHolders = std::unordered_map<std::uint64_t, SocketHolder>;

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

    // The cheap part of a fetch: the same rows, but a row with a socket id
    // may leave its owner 0, to be found with FindSocketHolders. Platforms
    // whose tables come with their owners (and without socket ids) need not
    // tell the two apart.
    virtual std::int32_t ListTcpSockets(std::vector<TcpTableRow>& rows) {
        return FetchTcpTable(rows);
    }
    virtual std::int32_t ListUdpSockets(std::vector<UdpTableRow>& rows) {
        return FetchUdpTable(rows);
    }
    // The expensive part: for every socket id that is a key of holders, the
    // process that holds it now and its descriptor, found by one look through
    // every process's descriptors. A socket that several processes hold goes
    // to the lowest process id; one held by no process we may look into
    // keeps dwPid 0.
    virtual void FindSocketHolders(SocketHolders& holders) {
        for (auto& [id, holder] : holders) {
            holder = SocketHolder{};
        }
    }
    // Whether holder (as FindSocketHolders found it) holds that socket still,
    // by the same descriptor: a look at one descriptor of one process.
    virtual bool StillHolds(std::uint64_t /*socketId*/, const SocketHolder& /*holder*/) {
        return false;
    }
    // A fetch's error code as a short English text.
    virtual std::wstring DescribeError(std::int32_t code) {
        return L"error " + std::to_wstring(code);
    }
};

}  // namespace tv
