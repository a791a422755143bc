// Which process owns a local TCP or UDP port: the endpoint tables, listed
// afresh once per drain, and who holds their sockets, which is kept from
// drain to drain (finding it is the expensive part) and checked before it
// answers: a port is only ever given to a process that holds it now.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket_tables.h"

namespace tv {

// The 16 port bits of a table field (network order) in host order.
std::uint16_t PortFromTableField(std::uint32_t field);
// A host-order port as a table field holds it.
std::uint32_t PortToTableField(std::uint16_t port);

// One fetched table with an index from local port to its first row.
template <typename Row>
struct HeldTable {
    std::vector<Row> rows;
    std::vector<std::int32_t> firstRowByPort;  // 65536 entries, -1 where no row
    // Per row: its dwOwningPid is known to hold the row's socket in this drain.
    std::vector<bool> ownerKnown;
};
using TcpTable = HeldTable<TcpTableRow>;
using UdpTable = HeldTable<UdpTableRow>;

class ConnectionTables {
  public:
    using TickSource = std::function<std::uint32_t()>;

    // A null source means the facility is missing.
    explicit ConnectionTables(SocketTableSource* source);
    // For callers that date their tables: the lookups no longer need a tick
    // count (they list the sockets in every drain), so it is not used.
    ConnectionTables(SocketTableSource* source, TickSource tick);

    // The facility check: true when the table can be fetched. Its failure
    // line is written when it starts to fail, not at each failing attempt.
    bool LoadGetExtendedTcpTable();
    bool LoadGetExtendedUdpTable();

    // The owner of the first row whose local port is port (host order), of
    // either family: an IPv4 socket's row answers before an IPv6 one's, and a
    // dual-stack socket (IPv6, bound to ::) answers for the IPv4 traffic it
    // takes. The rows are those of this drain's listing, and the owner is the
    // process that holds the row's socket now (0 when none we can see holds
    // it, or nobody does, as in TIME-WAIT). found false: -1 when the facility
    // is missing or no row has the port, or the error code of a failed fetch.
    std::int32_t GetTcpPidByPort(std::uint16_t port, bool& found);
    std::int32_t GetUdpPidByPort(std::uint16_t port, bool& found);

    // Between these calls each table is listed once, each socket's known
    // holder checked once, and every process's descriptors are searched for
    // holders at most once (for sockets not seen before, or whose holder has
    // let go of them): a burst of packets of a closed connection must not ask
    // the system again for every packet. A miss after the listing is a miss.
    // Outside them each lookup is a drain of its own.
    void BeginDrain();
    void EndDrain();

    // Fetches a fresh table, owners included, into the held buffer (the
    // lookups of the drain under way then answer from it), and shows its rows
    // to visit while the table's lock is held. False (visit not called) when
    // the facility is missing or the fetch failed; failure then says why.
    bool VisitFreshTcpTable(const std::function<void(const std::vector<TcpTableRow>&)>& visit,
                            std::wstring* failure = nullptr);
    bool VisitFreshUdpTable(const std::function<void(const std::vector<UdpTableRow>&)>& visit,
                            std::wstring* failure = nullptr);

    // Drops both held tables (window teardown).
    void ReleaseTables();

  private:
    template <typename Row>
    struct Slot;

    template <typename Row>
    std::int32_t PidByPort(Slot<Row>& slot, std::uint16_t port, bool& found);
    template <typename Row>
    bool VisitFresh(Slot<Row>& slot, const std::function<void(const std::vector<Row>&)>& visit,
                    std::wstring* failure);
    template <typename Row>
    std::int32_t FetchLocked(Slot<Row>& slot);
    template <typename Row>
    std::int32_t ListLocked(Slot<Row>& slot);
    template <typename Row>
    std::uint32_t OwnerOfRow(Slot<Row>& slot, std::size_t index);
    template <typename Row>
    void SearchHolders(Slot<Row>& slot);
    void SetDrain(bool inDrain);
    Slot<TcpTableRow> TcpSlot();
    Slot<UdpTableRow> UdpSlot();

    SocketTableSource* m_pSource;

    // The loaded facility per table; null until its loader succeeds.
    SocketTableSource* pFuncGetExtendedTcpTable = nullptr;
    SocketTableSource* pFuncGetExtendedUdpTable = nullptr;

    std::unique_ptr<TcpTable> pTcpTable;
    std::unique_ptr<UdpTable> pUdpTable;
    std::mutex csTcpTable;
    std::mutex csUdpTable;
    // Who held each socket of the last listing when last looked (guarded by
    // the table's lock).
    SocketHolders m_tcpHolders;
    SocketHolders m_udpHolders;

    // Once-per-drain bookkeeping (guarded by the table's lock).
    bool m_bTcpInDrain = false;
    bool m_bUdpInDrain = false;
    bool m_bTcpFetchedInDrain = false;  // listed (or fetched) in this drain
    bool m_bUdpFetchedInDrain = false;
    bool m_bTcpSearchedInDrain = false;  // searched for holders in this drain
    bool m_bUdpSearchedInDrain = false;
    bool m_bTcpLoadTriedInDrain = false;
    bool m_bUdpLoadTriedInDrain = false;
    // The last load of the facility failed (its line is written once).
    bool m_bTcpLoadFailing = false;
    bool m_bUdpLoadFailing = false;
    std::int32_t m_iTcpDrainFetchResult = 0;
    std::int32_t m_iUdpDrainFetchResult = 0;
};

}  // namespace tv
