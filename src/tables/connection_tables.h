// Which process owns a local TCP or UDP port: the last fetched endpoint tables,
// held for a while and scanned before the system is asked again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/socket_tables.h"

namespace tv {

// How long a table fetched by a port lookup answers further lookups.
constexpr std::uint32_t kTableLifetimeMs = 1000000;

// The 16 port bits of a table field (network order) in host order.
std::uint16_t PortFromTableField(std::uint32_t field);
// A host-order port as a table field holds it.
std::uint32_t PortToTableField(std::uint16_t port);

// One fetched table with an index from local port to its first row.
template <typename Row>
struct HeldTable {
    std::vector<Row> rows;
    std::vector<std::int32_t> firstRowByPort;  // 65536 entries, -1 where no row
};
using TcpTable = HeldTable<TcpTableRow>;
using UdpTable = HeldTable<UdpTableRow>;

class ConnectionTables {
  public:
    using TickSource = std::function<std::uint32_t()>;

    // A null source means the facility is missing. The tick source gives the
    // tick count (milliseconds, wrapping) that dates the fetched tables.
    ConnectionTables(SocketTableSource* source, TickSource tick);

    // The facility check: true when the table can be fetched. Its failure
    // line is written when it starts to fail, not at each failing attempt.
    bool LoadGetExtendedTcpTable();
    bool LoadGetExtendedUdpTable();

    // The owner of the first row whose local port is port (host order), of
    // either family: an IPv4 socket's row answers before an IPv6 one's, and a
    // dual-stack socket (IPv6, bound to ::) answers for the IPv4 traffic it
    // takes. found false: -1 when the facility is missing or no row has the
    // port, or the error code of a failed fetch.
    std::int32_t GetTcpPidByPort(std::uint16_t port, bool& found);
    std::int32_t GetUdpPidByPort(std::uint16_t port, bool& found);

    // Between these calls each table is fetched at most once: a fetch walks
    // every process's descriptors, so a burst of packets of a closed connection
    // must not fetch again for every packet. A miss after that fetch is a miss.
    void BeginDrain();
    void EndDrain();

    // Fetches a fresh table into the held buffer without making it count as
    // fresher for the port lookups, and shows its rows to visit while the
    // table's lock is held. False (visit not called) when the facility is
    // missing or the fetch failed; failure then says why.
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
    void SetDrain(bool inDrain);
    Slot<TcpTableRow> TcpSlot();
    Slot<UdpTableRow> UdpSlot();

    SocketTableSource* m_pSource;
    TickSource m_tick;

    // The loaded facility per table; null until its loader succeeds.
    SocketTableSource* pFuncGetExtendedTcpTable = nullptr;
    SocketTableSource* pFuncGetExtendedUdpTable = nullptr;

    std::unique_ptr<TcpTable> pTcpTable;
    std::unique_ptr<UdpTable> pUdpTable;
    std::mutex csTcpTable;
    std::mutex csUdpTable;
    std::uint32_t dwTcpTableTick = 0;
    std::uint32_t dwUdpTableTick = 0;

    // Once-per-drain bookkeeping (guarded by the table's lock).
    bool m_bTcpInDrain = false;
    bool m_bUdpInDrain = false;
    bool m_bTcpFetchedInDrain = false;
    bool m_bUdpFetchedInDrain = false;
    bool m_bTcpLoadTriedInDrain = false;
    bool m_bUdpLoadTriedInDrain = false;
    // The last load of the facility failed (its line is written once).
    bool m_bTcpLoadFailing = false;
    bool m_bUdpLoadFailing = false;
    std::int32_t m_iTcpDrainFetchResult = 0;
    std::int32_t m_iUdpDrainFetchResult = 0;
};

}  // namespace tv
