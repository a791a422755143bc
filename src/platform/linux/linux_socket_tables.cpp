// The endpoint tables from the kernel's socket diagnostics (IPv4 and IPv6),
// with owners found by one walk of /proc/[pid]/fd per fetch.
#include <netinet/in.h>

#include <cstring>
#include <unordered_map>

#include "base/wide_text.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/proc_walk.h"
#include "platform/linux/sock_diag_dump.h"
#include "platform/linux/tcp_states.h"
#include "tables/socket_table_order.h"

namespace tv {
namespace {

using linux_os::DiagSocket;

constexpr std::uint32_t kAllStates = 0xFFFFFFFFu;

// The owner of each socket of the dump that a file holds.
std::unordered_map<std::uint64_t, std::uint32_t> OwnersOf(const std::vector<DiagSocket>& sockets) {
    std::unordered_map<std::uint64_t, std::uint32_t> owners;
    owners.reserve(sockets.size());
    for (const DiagSocket& s : sockets) {
        if (s.inode != 0) {
            owners.emplace(s.inode, 0);
        }
    }
    linux_os::FindSocketOwners(owners);
    return owners;
}

std::uint32_t OwnerOf(const std::unordered_map<std::uint64_t, std::uint32_t>& owners,
                      std::uint64_t inode) {
    if (inode == 0) {
        return 0;
    }
    auto it = owners.find(inode);
    return it == owners.end() ? 0 : it->second;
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
        std::vector<DiagSocket> sockets;
        if (const int error = linux_os::DumpInetSockets(IPPROTO_TCP, kAllStates, sockets)) {
            return error;
        }
        const auto owners = OwnersOf(sockets);
        rows.clear();
        rows.reserve(sockets.size());
        for (const DiagSocket& s : sockets) {
            TcpTableRow row;
            row.dwState = linux_os::MibTcpStateFromLinux(s.state);
            row.dwLocalAddr = s.localAddr;
            row.dwLocalPort = s.localPort;
            row.dwRemoteAddr = s.remoteAddr;
            row.dwRemotePort = s.remotePort;
            row.dwOwningPid = OwnerOf(owners, s.inode);
            row.bIpv6 = s.ipv6;
            row.ucLocalAddr = s.localAddr6;
            row.ucRemoteAddr = s.remoteAddr6;
            rows.push_back(row);
        }
        SortTcpTable(rows);
        return 0;
    }

    std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) override {
        std::vector<DiagSocket> sockets;
        if (const int error = linux_os::DumpInetSockets(IPPROTO_UDP, kAllStates, sockets)) {
            return error;
        }
        const auto owners = OwnersOf(sockets);
        rows.clear();
        rows.reserve(sockets.size());
        for (const DiagSocket& s : sockets) {
            UdpTableRow row;
            row.dwLocalAddr = s.localAddr;
            row.dwLocalPort = s.localPort;
            row.dwOwningPid = OwnerOf(owners, s.inode);
            row.bIpv6 = s.ipv6;
            row.ucLocalAddr = s.localAddr6;
            rows.push_back(row);
        }
        SortUdpTable(rows);
        return 0;
    }
};

}  // namespace

namespace linux_os {

std::unique_ptr<SocketTableSource> CreateLinuxSocketTables() {
    return std::make_unique<LinuxSocketTables>();
}

}  // namespace linux_os

}  // namespace tv
