// The extended TCP and UDP tables with their owners' process ids, IPv4 and
// IPv6. GetExtendedTcpTable and GetExtendedUdpTable are looked up at run time
// in the system's own iphlpapi.dll, so the program starts where they are
// missing and simply lists no sockets.
#include <winsock2.h>
#include <ws2ipdef.h>  // before the IP Helper headers, which build on it

#include <iphlpapi.h>

#include <mutex>
#include <vector>

#include "platform/windows/extended_tables.h"
#include "platform/windows/win_error.h"
#include "platform/windows/windows_services.h"
#include "tables/socket_table_order.h"

namespace tv::windows_os {
namespace {

using GetExtendedTableFn = DWORD(WINAPI*)(PVOID table, PDWORD size, BOOL order, ULONG family,
                                          int tableClass, ULONG reserved);

constexpr int kTcpTableOwnerPidAll = 5;  // TCP_TABLE_OWNER_PID_ALL
constexpr int kUdpTableOwnerPid = 1;     // UDP_TABLE_OWNER_PID

// One table of one family, fetched whole. A table that grows between the
// size asked for and the fetch is asked for again, a few times.
DWORD FetchTable(GetExtendedTableFn fetch, ULONG family, int tableClass,
                 std::vector<unsigned char>& bytes, DWORD& filled) {
    DWORD size = 0;
    DWORD result = fetch(nullptr, &size, TRUE, family, tableClass, 0);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (result != ERROR_INSUFFICIENT_BUFFER && result != NO_ERROR) {
            return result;
        }
        size += 16 * 1024;  // room for rows that come meanwhile
        bytes.assign(size, 0);
        result = fetch(bytes.data(), &size, TRUE, family, tableClass, 0);
        if (result == NO_ERROR) {
            filled = size;
            return NO_ERROR;
        }
    }
    return result;
}

class ExtendedTables final : public SocketTableSource {
  public:
    bool FacilityPresent() override { return Load(); }
    bool HasTcpTable() override { return Load() && m_tcp != nullptr; }
    bool HasUdpTable() override { return Load() && m_udp != nullptr; }

    std::int32_t FetchTcpTable(std::vector<TcpTableRow>& rows) override {
        if (!HasTcpTable()) {
            return ERROR_PROC_NOT_FOUND;
        }
        rows.clear();
        std::vector<unsigned char> bytes;
        DWORD filled = 0;
        DWORD result = FetchTable(m_tcp, AF_INET, kTcpTableOwnerPidAll, bytes, filled);
        if (result != NO_ERROR) {
            return static_cast<std::int32_t>(result);
        }
        AppendTcpRows(bytes.data(), filled, rows);
        // A system without IPv6 has no IPv6 table: that is no failure.
        if (FetchTable(m_tcp, AF_INET6, kTcpTableOwnerPidAll, bytes, filled) == NO_ERROR) {
            AppendTcp6Rows(bytes.data(), filled, rows);
        }
        SortTcpTable(rows);
        return 0;
    }

    std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) override {
        if (!HasUdpTable()) {
            return ERROR_PROC_NOT_FOUND;
        }
        rows.clear();
        std::vector<unsigned char> bytes;
        DWORD filled = 0;
        DWORD result = FetchTable(m_udp, AF_INET, kUdpTableOwnerPid, bytes, filled);
        if (result != NO_ERROR) {
            return static_cast<std::int32_t>(result);
        }
        AppendUdpRows(bytes.data(), filled, rows);
        if (FetchTable(m_udp, AF_INET6, kUdpTableOwnerPid, bytes, filled) == NO_ERROR) {
            AppendUdp6Rows(bytes.data(), filled, rows);
        }
        SortUdpTable(rows);
        return 0;
    }

    std::wstring DescribeError(std::int32_t code) override {
        return ErrorText(static_cast<std::uint32_t>(code));
    }

  private:
    // Loads iphlpapi.dll from the system folder (never from the program's or
    // the working folder) and looks the two entry points up, once.
    bool Load() {
        std::call_once(m_loaded, [this] {
            wchar_t system[MAX_PATH];
            const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
            if (n == 0 || n >= MAX_PATH) {
                return;
            }
            const std::wstring path = std::wstring(system, n) + L"\\iphlpapi.dll";
            m_module = ::LoadLibraryW(path.c_str());
            if (m_module == nullptr) {
                return;
            }
            m_tcp = reinterpret_cast<GetExtendedTableFn>(
                reinterpret_cast<void*>(::GetProcAddress(m_module, "GetExtendedTcpTable")));
            m_udp = reinterpret_cast<GetExtendedTableFn>(
                reinterpret_cast<void*>(::GetProcAddress(m_module, "GetExtendedUdpTable")));
        });
        return m_module != nullptr;
    }

    std::once_flag m_loaded;
    HMODULE m_module = nullptr;
    GetExtendedTableFn m_tcp = nullptr;
    GetExtendedTableFn m_udp = nullptr;
};

}  // namespace

std::unique_ptr<SocketTableSource> CreateExtendedTables() {
    return std::make_unique<ExtendedTables>();
}

}  // namespace tv::windows_os
