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
    std::uint32_t& tick;
    SocketTableSource*& loaded;
    bool& inDrain;
    bool& fetchedInDrain;
    bool& loadTriedInDrain;
    std::int32_t& drainFetchResult;
    bool (ConnectionTables::*load)();
    std::int32_t (SocketTableSource::*fetch)(std::vector<Row>&);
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
void BuildPortIndex(HeldTable<Row>& table) {
    table.firstRowByPort.assign(65536, -1);
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        std::int32_t& first = table.firstRowByPort[PortFromTableField(table.rows[i].dwLocalPort)];
        if (first < 0) {
            first = static_cast<std::int32_t>(i);
        }
    }
}

// The first row with that local port, or null.
template <typename Row>
const Row* FindFirstRow(const HeldTable<Row>& table, std::uint16_t port) {
    const std::int32_t index = table.firstRowByPort[port];
    return index < 0 ? nullptr : &table.rows[static_cast<std::size_t>(index)];
}

}  // namespace

ConnectionTables::ConnectionTables(SocketTableSource* source, TickSource tick)
    : m_pSource(source), m_tick(std::move(tick)) {}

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

// Called with the slot's lock held. A failed fetch leaves no table.
template <typename Row>
std::int32_t ConnectionTables::FetchLocked(Slot<Row>& slot) {
    slot.table.reset();
    auto fresh = std::make_unique<HeldTable<Row>>();
    const std::int32_t result = (slot.loaded->*slot.fetch)(fresh->rows);
    if (result != 0) {
        return result;
    }
    BuildPortIndex(*fresh);
    slot.table = std::move(fresh);
    return 0;
}

template <typename Row>
std::int32_t ConnectionTables::PidByPort(Slot<Row>& slot, std::uint16_t port, bool& found) {
    found = false;
    std::lock_guard lock(slot.lock);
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
    const std::uint32_t now = m_tick();
    if (slot.table && now - slot.tick < kTableLifetimeMs) {
        if (const Row* row = FindFirstRow(*slot.table, port)) {
            found = true;
            return static_cast<std::int32_t>(row->dwOwningPid);
        }
    }
    if (slot.fetchedInDrain) {
        // This drain has asked the system once already: a miss is a miss.
        return slot.drainFetchResult != 0 ? slot.drainFetchResult : -1;
    }
    const std::int32_t result = FetchLocked(slot);
    if (slot.inDrain) {
        slot.fetchedInDrain = true;
        slot.drainFetchResult = result;
    }
    if (result != 0) {
        slot.logFailure(result);
        return result;
    }
    slot.tick = m_tick();
    if (const Row* row = FindFirstRow(*slot.table, port)) {
        found = true;
        return static_cast<std::int32_t>(row->dwOwningPid);
    }
    return -1;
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
            dwTcpTableTick,
            pFuncGetExtendedTcpTable,
            m_bTcpInDrain,
            m_bTcpFetchedInDrain,
            m_bTcpLoadTriedInDrain,
            m_iTcpDrainFetchResult,
            &ConnectionTables::LoadGetExtendedTcpTable,
            &SocketTableSource::FetchTcpTable,
            &LogTcpFetchFailure};
}

ConnectionTables::Slot<UdpTableRow> ConnectionTables::UdpSlot() {
    return {pUdpTable,
            csUdpTable,
            dwUdpTableTick,
            pFuncGetExtendedUdpTable,
            m_bUdpInDrain,
            m_bUdpFetchedInDrain,
            m_bUdpLoadTriedInDrain,
            m_iUdpDrainFetchResult,
            &ConnectionTables::LoadGetExtendedUdpTable,
            &SocketTableSource::FetchUdpTable,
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
        m_bTcpLoadTriedInDrain = false;
    }
    std::lock_guard lock(csUdpTable);
    m_bUdpInDrain = inDrain;
    m_bUdpFetchedInDrain = false;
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
    }
    std::lock_guard lock(csUdpTable);
    pUdpTable.reset();
}

}  // namespace tv
