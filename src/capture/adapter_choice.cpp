/*
 * Picks what the packet capture watches from lists of network adapters. InternetAdapterAddresses
 * and LocalAddressList flatten adapters into IPv4 address pairs. ChooseFromLists picks one pair,
 * which ChooseMonitoredAddress returns and ChooseCaptureTarget turns back into a full target
 * through the adapter of that name, adding IPv6 when asked. StandbyTargets ranks the other
 * adapters, LingeringTarget merges a new choice with what was watched, and DescribeCaptureTarget
 * renders a target for log lines. Addresses and masks stay in network byte order throughout.
 */
#include "capture/adapter_choice.h"

#include <iterator>

#include "base/ipv4_text.h"
#include "base/wide_text.h"
#include "log/log.h"

namespace tv {
namespace {

// The first byte in memory of a network-order address is its first dotted octet, so this tests for
// addresses such as 0.x.x.x.
std::uint8_t FirstByte(std::uint32_t networkOrder) {
    return reinterpret_cast<const std::uint8_t*>(&networkOrder)[0];
}

// An adapter counts for IPv6 only when it is up, not loopback and has an IPv6 address.
bool UsableForIpv6(const NetworkAdapter& adapter) {
    return adapter.up && !adapter.loopback && !adapter.ipv6Addresses.empty();
}

const NetworkAdapter* Named(const std::vector<NetworkAdapter>& adapters, const std::string& name) {
    for (const NetworkAdapter& adapter : adapters) {
        if (adapter.name == name) {
            return &adapter;
        }
    }
    return nullptr;
}

// The target on an adapter: its IPv6 part, and the IPv4 address given or
// else the adapter's first.
CaptureTarget TargetOn(const NetworkAdapter& adapter, const AddressPair* ipv4) {
    CaptureTarget target;
    target.interfaceName = adapter.name;
    target.displayName = adapter.displayName;
    if (ipv4 != nullptr) {
        target.address = ipv4->address;
        target.mask = ipv4->mask;
    } else if (!adapter.addresses.empty()) {
        target.address = adapter.addresses.front().address;
        target.mask = adapter.addresses.front().mask;
    }
    target.ipv6Addresses = adapter.ipv6Addresses;
    target.ipv6OnLink = adapter.ipv6OnLink;
    return target;
}

}  // namespace

std::vector<AddressPair> InternetAdapterAddresses(const std::vector<NetworkAdapter>& adapters) {
    std::vector<AddressPair> result;
    for (const NetworkAdapter& adapter : adapters) {
        // A zero gateway means the adapter has no IPv4 route out.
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

namespace {

// The monitored address from the two lists, built once by the caller.
std::optional<AddressPair> ChooseFromLists(const std::vector<AddressPair>& internet,
                                           const std::vector<AddressPair>& local) {
    // With no local address there is nothing to bind, even if an Internet adapter exists.
    if (local.empty()) {
        return std::nullopt;
    }
    if (internet.empty()) {
        return local.front();
    }
    for (const AddressPair& pair : internet) {
        if (FirstByte(pair.address) != 0) {
            return pair;
        }
    }
    // Every Internet address starts with 0, so the last one is used.
    return internet.back();
}

}  // namespace

std::optional<AddressPair> ChooseMonitoredAddress(const std::vector<NetworkAdapter>& adapters,
                                                  const std::vector<NetworkAdapter>& localList) {
    // The local list is checked first, so the Internet list is built only when some local address
    // exists.
    const std::vector<AddressPair> local = LocalAddressList(localList);
    if (local.empty()) {
        return std::nullopt;
    }
    return ChooseFromLists(InternetAdapterAddresses(adapters), local);
}

std::optional<CaptureTarget> ChooseCaptureTarget(const std::vector<NetworkAdapter>& adapters,
                                                 const std::vector<NetworkAdapter>& local,
                                                 bool countIpv6) {
    std::optional<CaptureTarget> target;
    const std::vector<AddressPair> internet = InternetAdapterAddresses(adapters);
    const std::optional<AddressPair> ipv4 = ChooseFromLists(internet, LocalAddressList(local));
    const bool ipv4Internet = !internet.empty();
    // The IPv4 choice stands when it came from a gateway adapter, or when IPv6 is not counted;
    // otherwise an IPv6 default route may win.
    if (ipv4 && (ipv4Internet || !countIpv6)) {
        const NetworkAdapter* adapter = Named(adapters, ipv4->adapter);
        // The pair may come from the second list and have no adapter of that name in the first;
        // the target is then built from the pair alone.
        target = adapter != nullptr ? TargetOn(*adapter, &*ipv4)
                                    : CaptureTarget{ipv4->adapter, ipv4->address, ipv4->mask};
    } else if (countIpv6) {
        // No IPv4 gateway: an IPv6 default route shows the way out.
        for (const NetworkAdapter& adapter : adapters) {
            if (UsableForIpv6(adapter) && adapter.ipv6Default) {
                const bool sameAsIpv4 = ipv4 && ipv4->adapter == adapter.name;
                // The IPv4 pair is kept only when the IPv6 route adapter is the same interface;
                // otherwise TargetOn takes that adapter's first IPv4 address.
                target = TargetOn(adapter, sameAsIpv4 ? &*ipv4 : nullptr);
                break;
            }
        }
        if (!target && ipv4) {
            const NetworkAdapter* adapter = Named(adapters, ipv4->adapter);
            target = adapter != nullptr ? TargetOn(*adapter, &*ipv4)
                                        : CaptureTarget{ipv4->adapter, ipv4->address, ipv4->mask};
        }
        // Last resort: no IPv6 default route and no IPv4 address, so the first adapter usable for
        // IPv6 is taken.
        if (!target) {
            for (const NetworkAdapter& adapter : adapters) {
                if (UsableForIpv6(adapter)) {
                    target = TargetOn(adapter, nullptr);
                    break;
                }
            }
        }
    }
    // TargetOn always copies the IPv6 part, so it is cleared here when IPv6 is not counted.
    if (target && !countIpv6) {
        target->ipv6Addresses.clear();
        target->ipv6OnLink.clear();
    }
    return target;
}

std::vector<CaptureTarget> StandbyTargets(const std::vector<NetworkAdapter>& adapters,
                                          const std::string& chosen, bool countIpv6,
                                          std::size_t most) {
    std::vector<CaptureTarget> withRoute;
    std::vector<CaptureTarget> others;
    for (const NetworkAdapter& adapter : adapters) {
        // Without countIpv6, an adapter with only IPv6 addresses does not count as having an
        // address.
        const bool hasAddress =
            !adapter.addresses.empty() || (countIpv6 && !adapter.ipv6Addresses.empty());
        if (!adapter.up || adapter.loopback || !hasAddress || adapter.name == chosen) {
            continue;
        }
        CaptureTarget target = TargetOn(adapter, nullptr);
        if (!countIpv6) {
            target.ipv6Addresses.clear();
            target.ipv6OnLink.clear();
        }
        // Adapters keep their order within each group. For example, A with no route, B with a
        // gateway and C chosen give [B, A].
        const bool route = adapter.gateway != 0 || (countIpv6 && adapter.ipv6Default);
        (route ? withRoute : others).push_back(std::move(target));
    }
    withRoute.insert(withRoute.end(), std::make_move_iterator(others.begin()),
                     std::make_move_iterator(others.end()));
    // With most at 0 the result is empty.
    if (withRoute.size() > most) {
        withRoute.resize(most);
    }
    return withRoute;
}

CaptureTarget LingeringTarget(const CaptureTarget& chosen, const CaptureTarget& watched) {
    CaptureTarget watch = chosen;
    // An address of 0 means the chosen target has no IPv4 part, so the one watched before is kept.
    // Each family falls back on its own.
    if (watch.address == 0) {
        watch.address = watched.address;
        watch.mask = watched.mask;
    }
    if (watch.ipv6Addresses.empty()) {
        watch.ipv6Addresses = watched.ipv6Addresses;
        watch.ipv6OnLink = watched.ipv6OnLink;
    }
    return watch;
}

std::wstring DescribeCaptureTarget(const std::optional<CaptureTarget>& target) {
    if (!target) {
        return L"none";
    }
    std::wstring text = target->ShownName() + L" (";
    std::wstring addresses;
    // The IPv4 address comes first, then each IPv6 address, separated by commas.
    if (target->address != 0) {
        addresses = FormatIPv4(target->address);
    }
    for (const Ipv6Address& a : target->ipv6Addresses) {
        addresses += (addresses.empty() ? L"" : L", ") + FormatIPv6(a);
    }
    return text + (addresses.empty() ? L"no address" : addresses) + L")";
}

}  // namespace tv
