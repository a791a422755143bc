/*
 * Builds NetworkAdapter values from Windows' adapter address list and its route table.
 * AdaptersFromLists walks the linked list in order. For each adapter it takes the capture name,
 * friendly name, up and loopback state, its IPv4 addresses with masks from MaskOfPrefixLength, and
 * its IPv6 addresses that NeverInternet does not reject, together with their on-link prefixes.
 * When routes are wanted, ApplyRoutes chooses the IPv4 default gateway, notes any IPv6 default
 * route and adds on-link IPv6 prefixes. The gateways named in the list are used only when the
 * route table gives no IPv4 gateway.
 */
#include "platform/windows/adapter_rows.h"

#include <algorithm>
#include <cstring>

#include "base/wide_text.h"

namespace tv::windows_os {
namespace {

bool IsIpv4(const SOCKADDR_INET& a) {
    return a.si_family == AF_INET;
}

bool IsIpv6(const SOCKADDR_INET& a) {
    return a.si_family == AF_INET6;
}

// Copies the 16 bytes exactly as stored, which is network order.
Ipv6Address BytesOf(const IN6_ADDR& address) {
    Ipv6Address bytes{};
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

// True for ::, that is, when all 16 bytes are zero.
bool Unspecified(const Ipv6Address& address) {
    return std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; });
}

// Linear search; a repeated prefix is skipped, so prefixes keep the order in which they first
// appeared.
void AddPrefix(std::vector<Ipv6Prefix>& prefixes, const Ipv6Prefix& prefix) {
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
        prefixes.push_back(prefix);
    }
}

// The routes of one interface (IPv4 and IPv6 indices may differ).
void ApplyRoutes(const MIB_IPFORWARD_TABLE2& routes, ULONG ipv4Index, ULONG ipv6Index,
                 NetworkAdapter& adapter) {
    // Meaningful only once haveGateway is set; the first qualifying route is always taken,
    // whatever its metric.
    ULONG bestMetric = 0;
    bool haveGateway = false;
    for (ULONG i = 0; i < routes.NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = routes.Table[i];
        const SOCKADDR_INET& destination = row.DestinationPrefix.Prefix;
        if (IsIpv4(destination) && row.InterfaceIndex == ipv4Index) {
            const std::uint32_t nextHop = row.NextHop.Ipv4.sin_addr.s_addr;
            // Only a /0 route with a nonzero IPv4 next hop counts as a gateway. A later row
            // replaces it only with a strictly lower metric, so on a tie the earlier row wins.
            if (row.DestinationPrefix.PrefixLength == 0 && IsIpv4(row.NextHop) && nextHop != 0 &&
                (!haveGateway || row.Metric < bestMetric)) {
                adapter.gateway = nextHop;
                bestMetric = row.Metric;
                haveGateway = true;
            }
        } else if (IsIpv6(destination) && row.InterfaceIndex == ipv6Index) {
            const unsigned length = row.DestinationPrefix.PrefixLength;
            const Ipv6Address prefix = BytesOf(destination.Ipv6.sin6_addr);
            // True when the next hop is a real IPv6 address, not ::.
            const bool viaGateway =
                IsIpv6(row.NextHop) && !Unspecified(BytesOf(row.NextHop.Ipv6.sin6_addr));
            // Any /0 route on the interface marks an IPv6 default, whether or not it goes through
            // a gateway.
            if (length == 0) {
                adapter.ipv6Default = true;
            } else if (!viaGateway && length < 128 && !NeverInternet(prefix)) {
                // (A /128 without a next hop is a host route: an address of
                // this machine or a neighbour, no prefix of the link.)
                AddPrefix(adapter.ipv6OnLink, PrefixOf(prefix, static_cast<std::uint8_t>(length)));
            }
        }
    }
}

}  // namespace

// Returns the mask in network byte order. Example: 24 gives host 0xFFFFFF00, bytes FF FF FF 00,
// and that byte order in memory whatever the CPU's endianness.
std::uint32_t MaskOfPrefixLength(unsigned length) {
    if (length == 0) {
        return 0;
    }
    // Lengths of 32 and above map to all ones, avoiding a shift by 32, which is undefined for a
    // 32-bit value.
    const std::uint32_t host = length >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
        static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
    std::uint32_t network = 0;
    std::memcpy(&network, bytes, sizeof network);
    return network;
}

// routes may be null. With withRoutes false, gateway stays 0 and ipv6Default stays false.
std::vector<NetworkAdapter> AdaptersFromLists(const IP_ADAPTER_ADDRESSES* first,
                                              const MIB_IPFORWARD_TABLE2* routes, bool withRoutes) {
    std::vector<NetworkAdapter> adapters;
    for (const IP_ADAPTER_ADDRESSES* entry = first; entry != nullptr; entry = entry->Next) {
        NetworkAdapter adapter;
        // A null AdapterName leaves just the "\\Device\\NPF_" prefix.
        adapter.name = std::string("\\Device\\NPF_") +
                       (entry->AdapterName != nullptr ? entry->AdapterName : "");
        adapter.displayName = entry->FriendlyName != nullptr ? entry->FriendlyName : L"";
        adapter.up = entry->OperStatus == IfOperStatusUp;
        adapter.loopback = entry->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = entry->FirstUnicastAddress;
             unicast != nullptr; unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            if (address == nullptr) {
                continue;
            }
            // The length check rejects a sockaddr shorter than its family requires before it is
            // cast.
            if (address->sa_family == AF_INET &&
                unicast->Address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(address);
                adapter.addresses.push_back(
                    {in->sin_addr.s_addr, MaskOfPrefixLength(unicast->OnLinkPrefixLength)});
            } else if (address->sa_family == AF_INET6 &&
                       unicast->Address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
                const Ipv6Address bytes = BytesOf(in6->sin6_addr);
                if (NeverInternet(bytes)) {
                    continue;
                }
                adapter.ipv6Addresses.push_back(bytes);
                const unsigned length = unicast->OnLinkPrefixLength;
                // A length of 0 or above 128 keeps the address but adds no on-link prefix.
                if (length > 0 && length <= 128) {
                    AddPrefix(adapter.ipv6OnLink,
                              PrefixOf(bytes, static_cast<std::uint8_t>(length)));
                }
            }
        }
        if (withRoutes) {
            if (routes != nullptr) {
                // An Ipv6IfIndex of 0 falls back to IfIndex for the IPv6 routes.
                ApplyRoutes(*routes, entry->IfIndex,
                            entry->Ipv6IfIndex != 0 ? entry->Ipv6IfIndex : entry->IfIndex, adapter);
            }
            // Takes the first IPv4 gateway in the list; non-IPv4 entries are skipped.
            if (adapter.gateway == 0) {
                // No default route in the table: the gateways the list names.
                for (const IP_ADAPTER_GATEWAY_ADDRESS* gateway = entry->FirstGatewayAddress;
                     gateway != nullptr; gateway = gateway->Next) {
                    const SOCKADDR* address = gateway->Address.lpSockaddr;
                    if (address != nullptr && address->sa_family == AF_INET) {
                        adapter.gateway =
                            reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
                        break;
                    }
                }
            }
        }
        // The output order follows the system's list.
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace tv::windows_os
