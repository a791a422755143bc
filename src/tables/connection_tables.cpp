#include "tables/connection_tables.h"

#include <bit>
#include <utility>

#include "log/log.h"

namespace tv {

std::uint16_t PortFromTableField(std::uint32_t field) {
    const auto port = static_cast<std::uint16_t>(field & 0xFFFFu);
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::uint16_t>((port >> 8) | (port << 8));
    } else {
        return port;
    }
}

std::uint32_t PortToTableField(std::uint16_t port) {
    return PortFromTableField(port);
}

// A view of one table's state, so that the TCP and UDP paths share their code.
template <typename Row>
struct ConnectionTables::Slot {
    std::unique_ptr<HeldTable<Row>>& table;
    std::mutex& lock;
    SocketHolders& holders;
    SocketTableSource*& loaded;
    bool& inDrain;
    bool& fetchedInDrain;
    bool& searchedInDrain;
    bool& loadTriedInDrain;
    std::int32_t& drainFetchResult;
    bool (ConnectionTables::*load)();
    std::int32_t (SocketTableSource::*fetch)(std::vector<Row>&);
    std::int32_t (SocketTableSource::*list)(std::vector<Row>&);
    void (*logFailure)(std::int32_t error);
};

namespace {

void LogTcpFetchFailure(std::int32_t) {
    LogWarning(L"GetTcpTableEx failed.");
}
void LogUdpFetchFailure(std::int32_t error) {
    LogWarning(L"GetUdpTableEx failed.error = %d", error);
}

template <typename Row>
void BuildIndex(HeldTable<Row>& table) {
    table.ownerKnown.assign(table.rows.size(), false);
    table.firstRowByPort.assign(65536, -1);
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        std::int32_t& first = table.firstRowByPort[PortFromTableField(table.rows[i].dwLocalPort)];
        if (first < 0) {
            first = static_cast<std::int32_t>(i);
        }
    }
}

}  // namespace

ConnectionTables::ConnectionTables(SocketTableSource* source) : m_pSource(source) {}

ConnectionTables::ConnectionTables(SocketTableSource* source, TickSource)
    : ConnectionTables(source) {}

// The loaders' lines are written when loading starts to fail, not again at
// every attempt while it keeps failing.
bool ConnectionTables::LoadGetExtendedTcpTable() {
    if (m_pSource == nullptr || !m_pSource->FacilityPresent()) {
        if (!std::exchange(m_bTcpLoadFailing, true)) {
            LogWarning(L"Load iphlpapi.dll failed.");
        }
        return false;
    }
    if (!m_pSource->HasTcpTable()) {
        if (!std::exchange(m_bTcpLoadFailing, true)) {
            LogDebug(L"pFuncGetExtendedTcpTable == NULL");
        }
        return false;
    }
    m_bTcpLoadFailing = false;
    pFuncGetExtendedTcpTable = m_pSource;
    return true;
}

bool ConnectionTables::LoadGetExtendedUdpTable() {
    if (m_pSource == nullptr || !m_pSource->FacilityPresent()) {
        if (!std::exchange(m_bUdpLoadFailing, true)) {
            LogWarning(L"Load iphlpapi.dll failed.");
        }
        return false;
    }
    if (!m_pSource->HasUdpTable()) {
        m_bUdpLoadFailing = true;
        return false;
    }
    m_bUdpLoadFailing = false;
    pFuncGetExtendedUdpTable = m_pSource;
    return true;
}

// Called with the slot's lock held. A failed fetch leaves no table. The
// owners of a full fetch were found just now: they answer this drain.
template <typename Row>
std::int32_t ConnectionTables::FetchLocked(Slot<Row>& slot) {
    slot.table.reset();
    auto fresh = std::make_unique<HeldTable<Row>>();
    const std::int32_t result = (slot.loaded->*slot.fetch)(fresh->rows);
    if (result != 0) {
        return result;
    }
    BuildIndex(*fresh);
    fresh->ownerKnown.assign(fresh->rows.size(), true);
    slot.table = std::move(fresh);
    return 0;
}

// Called with the slot's lock held: the sockets as they are now, their owners
// to be made sure of row by row. A failed listing leaves no table.
template <typename Row>
std::int32_t ConnectionTables::ListLocked(Slot<Row>& slot) {
    slot.table.reset();
    auto fresh = std::make_unique<HeldTable<Row>>();
    const std::int32_t result = (slot.loaded->*slot.list)(fresh->rows);
    if (result != 0) {
        return result;
    }
    BuildIndex(*fresh);
    // The holders of sockets that have gone are forgotten once they are as
    // many as the open ones, not at every listing: a known holder is checked
    // before it answers anyway.
    if (slot.holders.size() > 2 * fresh->rows.size() + 1024) {
        SocketHolders kept;
        for (const Row& row : fresh->rows) {
            if (auto it = slot.holders.find(row.qwSocketId); it != slot.holders.end()) {
                kept.insert(*it);
            }
        }
        slot.holders.swap(kept);
    }
    slot.table = std::move(fresh);
    return 0;
}

// Called with the slot's lock held: one look through every process's
// descriptors for the holders of every socket whose owner this drain has not
// made sure of yet, so that no later row of the drain needs another.
template <typename Row>
void ConnectionTables::SearchHolders(Slot<Row>& slot) {
    HeldTable<Row>& table = *slot.table;
    SocketHolders found;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        if (!table.ownerKnown[i] && table.rows[i].qwSocketId != 0) {
            found.emplace(table.rows[i].qwSocketId, SocketHolder{});
        }
    }
    slot.loaded->FindSocketHolders(found);
    slot.searchedInDrain = true;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        Row& row = table.rows[i];
        if (table.ownerKnown[i] || row.qwSocketId == 0) {
            continue;
        }
        const SocketHolder holder = found[row.qwSocketId];
        slot.holders[row.qwSocketId] = holder;
        row.dwOwningPid = holder.dwPid;
        table.ownerKnown[i] = true;
    }
}

// Called with the slot's lock held: the process that holds the socket of row
// index now. A socket whose holder was found before is answered by a check
// of that holder; only one not seen before, or let go of, costs a search.
template <typename Row>
std::uint32_t ConnectionTables::OwnerOfRow(Slot<Row>& slot, std::size_t index) {
    HeldTable<Row>& table = *slot.table;
    Row& row = table.rows[index];
    // A row without a socket id carries its owner from the listing (0 for
    // TIME-WAIT, which nobody holds).
    if (table.ownerKnown[index] || row.qwSocketId == 0) {
        return row.dwOwningPid;
    }
    if (auto it = slot.holders.find(row.qwSocketId); it != slot.holders.end()) {
        // 0: the last search found no holder we may see; searching again
        // for each packet would not change that. Another search looks again.
        if (it->second.dwPid == 0 || slot.loaded->StillHolds(row.qwSocketId, it->second)) {
            row.dwOwningPid = it->second.dwPid;
            table.ownerKnown[index] = true;
            return row.dwOwningPid;
        }
    }
    if (!slot.searchedInDrain) {
        SearchHolders(slot);
        return row.dwOwningPid;
    }
    // Searched once in this drain already (the table was listed again since):
    // what the listing knows.
    table.ownerKnown[index] = true;
    return row.dwOwningPid;
}

template <typename Row>
std::int32_t ConnectionTables::PidByPort(Slot<Row>& slot, std::uint16_t port, bool& found) {
    found = false;
    std::lock_guard lock(slot.lock);
    if (!slot.inDrain) {
        // Outside a drain each lookup is one.
        slot.fetchedInDrain = false;
        slot.searchedInDrain = false;
    }
    if (slot.loaded == nullptr) {
        // Asking for the facility costs a system call: once per drain.
        if (slot.inDrain && slot.loadTriedInDrain) {
            return -1;
        }
        slot.loadTriedInDrain = slot.inDrain;
        if (!(this->*slot.load)()) {
            return -1;
        }
    }
    // A table released or left failed by the socket list is listed again.
    if (!slot.fetchedInDrain || (!slot.table && slot.drainFetchResult == 0)) {
        const std::int32_t result = ListLocked(slot);
        slot.fetchedInDrain = true;
        slot.drainFetchResult = result;
        if (result != 0) {
            slot.logFailure(result);
            return result;
        }
    }
    if (!slot.table) {
        // This drain's listing failed: not asked again until the next drain.
        return slot.drainFetchResult != 0 ? slot.drainFetchResult : -1;
    }
    const std::int32_t index = slot.table->firstRowByPort[port];
    if (index < 0) {
        return -1;
    }
    found = true;
    return static_cast<std::int32_t>(OwnerOfRow(slot, static_cast<std::size_t>(index)));
}

template <typename Row>
bool ConnectionTables::VisitFresh(Slot<Row>& slot,
                                  const std::function<void(const std::vector<Row>&)>& visit,
                                  std::wstring* failure) {
    std::lock_guard lock(slot.lock);
    if (slot.loaded == nullptr && !(this->*slot.load)()) {
        if (failure != nullptr) {
            *failure = L"the system's socket tables cannot be reached";
        }
        return false;
    }
    if (const std::int32_t error = FetchLocked(slot); error != 0) {
        if (failure != nullptr) {
            *failure = slot.loaded->DescribeError(error);
        }
        return false;
    }
    visit(slot.table->rows);
    return true;
}

ConnectionTables::Slot<TcpTableRow> ConnectionTables::TcpSlot() {
    return {pTcpTable,
            csTcpTable,
            m_tcpHolders,
            pFuncGetExtendedTcpTable,
            m_bTcpInDrain,
            m_bTcpFetchedInDrain,
            m_bTcpSearchedInDrain,
            m_bTcpLoadTriedInDrain,
            m_iTcpDrainFetchResult,
            &ConnectionTables::LoadGetExtendedTcpTable,
            &SocketTableSource::FetchTcpTable,
            &SocketTableSource::ListTcpSockets,
            &LogTcpFetchFailure};
}

ConnectionTables::Slot<UdpTableRow> ConnectionTables::UdpSlot() {
    return {pUdpTable,
            csUdpTable,
            m_udpHolders,
            pFuncGetExtendedUdpTable,
            m_bUdpInDrain,
            m_bUdpFetchedInDrain,
            m_bUdpSearchedInDrain,
            m_bUdpLoadTriedInDrain,
            m_iUdpDrainFetchResult,
            &ConnectionTables::LoadGetExtendedUdpTable,
            &SocketTableSource::FetchUdpTable,
            &SocketTableSource::ListUdpSockets,
            &LogUdpFetchFailure};
}

std::int32_t ConnectionTables::GetTcpPidByPort(std::uint16_t port, bool& found) {
    auto slot = TcpSlot();
    return PidByPort(slot, port, found);
}

std::int32_t ConnectionTables::GetUdpPidByPort(std::uint16_t port, bool& found) {
    auto slot = UdpSlot();
    return PidByPort(slot, port, found);
}

bool ConnectionTables::VisitFreshTcpTable(
    const std::function<void(const std::vector<TcpTableRow>&)>& visit, std::wstring* failure) {
    auto slot = TcpSlot();
    return VisitFresh(slot, visit, failure);
}

bool ConnectionTables::VisitFreshUdpTable(
    const std::function<void(const std::vector<UdpTableRow>&)>& visit, std::wstring* failure) {
    auto slot = UdpSlot();
    return VisitFresh(slot, visit, failure);
}

void ConnectionTables::SetDrain(bool inDrain) {
    {
        std::lock_guard lock(csTcpTable);
        m_bTcpInDrain = inDrain;
        m_bTcpFetchedInDrain = false;
        m_bTcpSearchedInDrain = false;
        m_bTcpLoadTriedInDrain = false;
    }
    std::lock_guard lock(csUdpTable);
    m_bUdpInDrain = inDrain;
    m_bUdpFetchedInDrain = false;
    m_bUdpSearchedInDrain = false;
    m_bUdpLoadTriedInDrain = false;
}

void ConnectionTables::BeginDrain() {
    SetDrain(true);
}
void ConnectionTables::EndDrain() {
    SetDrain(false);
}

void ConnectionTables::ReleaseTables() {
    {
        std::lock_guard lock(csTcpTable);
        pTcpTable.reset();
        m_tcpHolders.clear();
    }
    std::lock_guard lock(csUdpTable);
    pUdpTable.reset();
    m_udpHolders.clear();
}

}  // namespace tv
