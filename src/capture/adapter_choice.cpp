#include "capture/adapter_choice.h"

#include "log/log.h"

namespace tv {
namespace {

std::uint8_t FirstByte(std::uint32_t networkOrder) {
    return reinterpret_cast<const std::uint8_t*>(&networkOrder)[0];
}

}  // namespace

std::vector<AddressPair> InternetAdapterAddresses(const std::vector<NetworkAdapter>& adapters) {
    std::vector<AddressPair> result;
    for (const NetworkAdapter& adapter : adapters) {
        if (adapter.gateway == 0) {
            LogDebug(L"未联网网卡");
            continue;
        }
        // A bitwise AND compares the same in either byte order.
        for (const AdapterAddress& a : adapter.addresses) {
            if ((adapter.gateway & a.mask) == (a.address & a.mask)) {
                result.push_back({a.address, a.mask, adapter.name});
                break;
            }
        }
    }
    return result;
}

std::vector<AddressPair> LocalAddressList(const std::vector<NetworkAdapter>& adapters) {
    std::vector<AddressPair> result;
    for (const NetworkAdapter& adapter : adapters) {
        if (!adapter.up || adapter.loopback) {
            continue;
        }
        for (const AdapterAddress& a : adapter.addresses) {
            result.push_back({a.address, a.mask, adapter.name});
        }
    }
    return result;
}

std::optional<AddressPair> ChooseMonitoredAddress(const std::vector<NetworkAdapter>& adapters,
                                                  const std::vector<NetworkAdapter>& localList) {
    const std::vector<AddressPair> local = LocalAddressList(localList);
    if (local.empty()) {
        return std::nullopt;
    }
    const std::vector<AddressPair> internet = InternetAdapterAddresses(adapters);
    if (internet.empty()) {
        return local.front();
    }
    for (const AddressPair& pair : internet) {
        if (FirstByte(pair.address) != 0) {
            return pair;
        }
    }
    return internet.back();
}

}  // namespace tv
