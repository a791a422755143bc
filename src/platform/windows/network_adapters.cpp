// The adapters from IP Helper: GetAdaptersAddresses for names and addresses,
// GetIpForwardTable2 for the default routes and on-link prefixes.
#include <winsock2.h>
#include <ws2ipdef.h>  // before the IP Helper headers, which build on it

#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

#include "platform/windows/adapter_rows.h"
#include "platform/windows/win_error.h"
#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

class IpHelperAdapters final : public NetworkAdapterSource {
  public:
    bool List(std::vector<NetworkAdapter>& adapters, std::wstring& error) override {
        return Query(true, adapters, error);
    }

    bool ListLocalAddresses(std::vector<NetworkAdapter>& adapters, std::wstring& error) override {
        return Query(false, adapters, error);
    }

  private:
    static bool Query(bool withRoutes, std::vector<NetworkAdapter>& adapters, std::wstring& error) {
        const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                            GAA_FLAG_SKIP_DNS_SERVER | (withRoutes ? GAA_FLAG_INCLUDE_GATEWAYS : 0);
        // The size asked for can grow between two calls: ask again, a few times.
        ULONG size = 16 * 1024;
        std::vector<unsigned char> buffer;
        ULONG result = ERROR_BUFFER_OVERFLOW;
        for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
            buffer.assign(size, 0);
            result = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                            &size);
        }
        if (result == ERROR_NO_DATA) {
            adapters.clear();  // no adapter at all
            return true;
        }
        if (result != NO_ERROR) {
            error = L"GetAdaptersAddresses failed: " + ErrorText(result);
            return false;
        }
        MIB_IPFORWARD_TABLE2* routes = nullptr;
        if (withRoutes) {
            const DWORD routeResult = ::GetIpForwardTable2(AF_UNSPEC, &routes);
            if (routeResult != NO_ERROR) {
                // The adapter list's own gateways still tell the IPv4 way out.
                routes = nullptr;
            }
        }
        adapters = AdaptersFromLists(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                     routes, withRoutes);
        if (routes != nullptr) {
            ::FreeMibTable(routes);
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<NetworkAdapterSource> CreateIpHelperAdapters() {
    return std::make_unique<IpHelperAdapters>();
}

}  // namespace tv::windows_os
