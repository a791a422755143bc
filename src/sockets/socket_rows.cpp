/*
 * Builds the socket list by reading the TCP table and then the UDP table, turning each table row
 * into a SocketRow named after its owner through a process snapshot. The SnapshotDrain guard
 * brackets the whole build with BeginDrain and EndDrain on the snapshot, so EndDrain runs on every
 * return path, the early one after a failed TCP read included.
 */
#include "sockets/socket_rows.h"

namespace tv {

namespace {

// Many rows share an owner nobody can name (0 for TIME-WAIT): one snapshot per
// build answers them all.
class SnapshotDrain {
  public:
    explicit SnapshotDrain(ProcessSnapshot& snapshot) : m_snapshot(snapshot) {
        m_snapshot.BeginDrain();
    }
    ~SnapshotDrain() { m_snapshot.EndDrain(); }
    SnapshotDrain(const SnapshotDrain&) = delete;
    SnapshotDrain& operator=(const SnapshotDrain&) = delete;

  private:
    ProcessSnapshot& m_snapshot;
};

}  // namespace

std::vector<SocketRow> BuildSocketRows(ConnectionTables& tables, ProcessSnapshot& snapshot,
                                       std::wstring* failure) {
    std::vector<SocketRow> result;
    std::wstring why;
    // Declared before both reads so the drain spans them and ends only when the function returns.
    SnapshotDrain drain(snapshot);
    const bool tcpRead = tables.VisitFreshTcpTable(
        [&](const std::vector<TcpTableRow>& rows) {
            // The reserve covers the TCP rows; the UDP pass grows it again by its own count.
            result.reserve(rows.size());
            for (const TcpTableRow& in : rows) {
                SocketRow row;
                row.bTcp = true;
                row.dwPid = in.dwOwningPid;
                // Owner names are looked up per row by pid; rows sharing a pid, such as pid 0, are
                // answered from the same snapshot.
                row.strProcessName = snapshot.GetProcessEntry(in.dwOwningPid).strExeFile;
                row.dwLocalAddr = in.dwLocalAddr;
                // PortFromTableField converts the table's port field into the host-order value the
                // row holds.
                row.dwLocalPort = PortFromTableField(in.dwLocalPort);
                row.dwRemoteAddr = in.dwRemoteAddr;
                row.dwRemotePort = PortFromTableField(in.dwRemotePort);
                row.dwState = in.dwState;
                row.bIpv6 = in.bIpv6;
                row.ucLocalAddr = in.ucLocalAddr;
                row.ucRemoteAddr = in.ucRemoteAddr;
                result.push_back(std::move(row));
            }
        },
        &why);
    // On a failed TCP read the UDP table is not tried and an empty list comes back, whatever
    // result holds.
    if (!tcpRead) {
        if (failure != nullptr) {
            *failure = L"the TCP table could not be read (" + why + L")";
        }
        return {};
    }
    const bool udpRead = tables.VisitFreshUdpTable(
        [&](const std::vector<UdpTableRow>& rows) {
            result.reserve(result.size() + rows.size());
            for (const UdpTableRow& in : rows) {
                // bTcp, the remote address and port and the state keep their zero defaults, so a
                // UDP row's remote port and state cells stay blank.
                SocketRow row;
                row.dwPid = in.dwOwningPid;
                row.strProcessName = snapshot.GetProcessEntry(in.dwOwningPid).strExeFile;
                row.dwLocalAddr = in.dwLocalAddr;
                row.dwLocalPort = PortFromTableField(in.dwLocalPort);
                row.bIpv6 = in.bIpv6;
                row.ucLocalAddr = in.ucLocalAddr;
                result.push_back(std::move(row));
            }
        },
        &why);
    // failure is written on both outcomes, cleared on success, so a caller reusing the string sees
    // no message from an earlier call.
    if (failure != nullptr) {
        *failure = udpRead ? std::wstring() : L"the UDP table could not be read (" + why + L")";
    }
    return result;
}

}  // namespace tv
