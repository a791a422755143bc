// The endpoint tables from the kernel's socket diagnostics (IPv4 and IPv6);
// the sockets' inodes are their ids, and their owners are found by a walk of
// /proc/[pid]/fd.
#include <netinet/in.h>

#include <cstring>

#include "base/wide_text.h"
#include "platform/linux/capabilities.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/proc_walk.h"
#include "platform/linux/sock_diag_dump.h"
#include "platform/linux/tcp_states.h"
#include "tables/socket_table_order.h"

namespace tv {
namespace {

using linux_os::DiagSocket;

constexpr std::uint32_t kAllStates = 0xFFFFFFFFu;

TcpTableRow TcpRowOf(const DiagSocket& s) {
    TcpTableRow row;
    row.dwState = linux_os::MibTcpStateFromLinux(s.state);
    row.dwLocalAddr = s.localAddr;
    row.dwLocalPort = s.localPort;
    row.dwRemoteAddr = s.remoteAddr;
    row.dwRemotePort = s.remotePort;
    row.bIpv6 = s.ipv6;
    row.ucLocalAddr = s.localAddr6;
    row.ucRemoteAddr = s.remoteAddr6;
    row.qwSocketId = s.inode;
    return row;
}

UdpTableRow UdpRowOf(const DiagSocket& s) {
    UdpTableRow row;
    row.dwLocalAddr = s.localAddr;
    row.dwLocalPort = s.localPort;
    row.bIpv6 = s.ipv6;
    row.ucLocalAddr = s.localAddr6;
    row.qwSocketId = s.inode;
    return row;
}

// The sockets of protocol as rows in table order, without owners.
template <typename Row>
std::int32_t ListSockets(int protocol, Row (*rowOf)(const DiagSocket&),
                         void (*sort)(std::vector<Row>&), std::vector<Row>& rows) {
    std::vector<DiagSocket> sockets;
    if (const int error = linux_os::DumpInetSockets(protocol, kAllStates, sockets)) {
        return error;
    }
    rows.clear();
    rows.reserve(sockets.size());
    for (const DiagSocket& s : sockets) {
        rows.push_back(rowOf(s));
    }
    sort(rows);
    return 0;
}

// Fills in the owner of every row a file holds (the socket inode is its id).
template <typename Row>
void FillOwners(std::vector<Row>& rows) {
    const linux_os::RaisedCapabilities seeAll(linux_os::kSeeAllProcessesCapabilities);
    SocketHolders holders;
    holders.reserve(rows.size());
    for (const Row& row : rows) {
        if (row.qwSocketId != 0) {
            holders.emplace(row.qwSocketId, SocketHolder{});
        }
    }
    linux_os::FindSocketHolders(holders);
    for (Row& row : rows) {
        if (row.qwSocketId != 0) {
            row.dwOwningPid = holders[row.qwSocketId].dwPid;
        }
    }
}

class LinuxSocketTables final : public SocketTableSource {
  public:
    bool FacilityPresent() override { return linux_os::SockDiagPresent(); }
    // The error codes are errno values of the netlink socket.
    std::wstring DescribeError(std::int32_t code) override {
        return L"socket diagnostics: " + FromUtf8(std::strerror(code));
    }
    // Asking for no state lists nothing but tells whether the kernel can dump
    // that protocol (the diagnostics module may be missing).
    bool HasTcpTable() override {
        std::vector<DiagSocket> none;
        return linux_os::DumpInetSockets(IPPROTO_TCP, 0, none) == 0;
    }
    bool HasUdpTable() override {
        std::vector<DiagSocket> none;
        return linux_os::DumpInetSockets(IPPROTO_UDP, 0, none) == 0;
    }

    std::int32_t FetchTcpTable(std::vector<TcpTableRow>& rows) override {
        const std::int32_t error = ListTcpSockets(rows);
        if (error == 0) {
            FillOwners(rows);
        }
        return error;
    }
    std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) override {
        const std::int32_t error = ListUdpSockets(rows);
        if (error == 0) {
            FillOwners(rows);
        }
        return error;
    }

    // A netlink dump: a few milliseconds for ten thousand sockets, where
    // walking every process's descriptors for their owners takes a hundred.
    std::int32_t ListTcpSockets(std::vector<TcpTableRow>& rows) override {
        return ListSockets(IPPROTO_TCP, &TcpRowOf, &SortTcpTable, rows);
    }
    std::int32_t ListUdpSockets(std::vector<UdpTableRow>& rows) override {
        return ListSockets(IPPROTO_UDP, &UdpRowOf, &SortUdpTable, rows);
    }
    // Another user's descriptors are seen only with the rights to, in force
    // for the walk or the look alone.
    void FindSocketHolders(SocketHolders& holders) override {
        const linux_os::RaisedCapabilities seeAll(linux_os::kSeeAllProcessesCapabilities);
        linux_os::FindSocketHolders(holders);
    }
    bool StillHolds(std::uint64_t socketId, const SocketHolder& holder) override {
        const linux_os::RaisedCapabilities seeAll(linux_os::kSeeAllProcessesCapabilities);
        return linux_os::HoldsSocket(socketId, holder);
    }
};

}  // namespace

namespace linux_os {

std::unique_ptr<SocketTableSource> CreateLinuxSocketTables() {
    return std::make_unique<LinuxSocketTables>();
}

}  // namespace linux_os

}  // namespace tv
