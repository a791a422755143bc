// Linux adapters: addresses and masks from getifaddrs, default gateways and
// on-link IPv6 prefixes from the kernel's routing tables (/proc/net/route and
// /proc/net/ipv6_route of the calling thread).
#include "platform/linux/linux_services.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/wide_text.h"

namespace tv {
namespace {

// interface name -> first default gateway (network order) through it.
std::map<std::string, std::uint32_t> DefaultGateways() {
    std::map<std::string, std::uint32_t> gateways;
    // The calling thread's own view: a thread may have entered another
    // network namespace than the rest of the process.
    std::ifstream routes("/proc/thread-self/net/route");
    if (!routes) {
        routes.open("/proc/net/route");
    }
    std::string line;
    std::getline(routes, line);  // column headings
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) {
            continue;
        }
        // The kernel prints each address as the host-order integer whose bytes
        // in memory are the address in network order.
        const auto dest = static_cast<std::uint32_t>(std::stoul(destination, nullptr, 16));
        const auto gw = static_cast<std::uint32_t>(std::stoul(gateway, nullptr, 16));
        const auto fl = std::stoul(flags, nullptr, 16);
        const auto mk = static_cast<std::uint32_t>(std::stoul(mask, nullptr, 16));
        if (dest == 0 && mk == 0 && (fl & RTF_UP) && (fl & RTF_GATEWAY) && gw != 0) {
            gateways.emplace(name, gw);
        }
    }
    return gateways;
}

// The calling thread's own view of a file under /proc/net.
std::ifstream ThreadNetFile(const std::string& name) {
    std::ifstream file("/proc/thread-self/net/" + name);
    if (!file) {
        file.open("/proc/net/" + name);
    }
    return file;
}

bool ParseHexAddress(const std::string& hex, Ipv6Address& address) {
    if (hex.size() != 32) {
        return false;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        address[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return true;
}

// Not an interface's global address: never Internet traffic, or an IPv4
// address in IPv6 form (its first ten bytes zero: mapped or compatible).
bool NeverGlobal(const Ipv6Address& a) {
    const bool zeroPrefix =
        std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return !b; });
    return NeverInternet(a) || zeroPrefix;
}

struct Ipv6Routes {
    std::map<std::string, std::vector<Ipv6Prefix>> onLink;  // by interface
    std::map<std::string, bool> hasDefault;
};

// The IPv6 routing table: which interfaces a default route leaves through,
// and the prefixes reached without a gateway (on the link).
Ipv6Routes ReadIpv6Routes() {
    constexpr unsigned long kRtfUp = 0x1, kRtfGateway = 0x2, kRtfReject = 0x200;
    Ipv6Routes routes;
    std::ifstream table = ThreadNetFile("ipv6_route");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string dest, destLength, source, sourceLength, nextHop, metric, refs, use, flags, name;
        if (!(fields >> dest >> destLength >> source >> sourceLength >> nextHop >> metric >> refs >>
              use >> flags >> name)) {
            continue;
        }
        Ipv6Address destination;
        if (!ParseHexAddress(dest, destination)) {
            continue;
        }
        const auto length = std::stoul(destLength, nullptr, 16);
        const auto fl = std::stoul(flags, nullptr, 16);
        if (!(fl & kRtfUp) || (fl & kRtfReject) || name == "lo") {
            continue;
        }
        if (length == 0) {
            routes.hasDefault[name] = true;
        } else if (length < 128 && !(fl & kRtfGateway) && !NeverGlobal(destination)) {
            const Ipv6Prefix prefix = PrefixOf(destination, static_cast<std::uint8_t>(length));
            auto& list = routes.onLink[name];
            if (std::find(list.begin(), list.end(), prefix) == list.end()) {
                list.push_back(prefix);
            }
        }
    }
    return routes;
}

std::uint8_t PrefixLength(const sockaddr_in6* mask) {
    std::uint8_t bits = 0;
    if (mask != nullptr) {
        for (std::uint8_t byte : mask->sin6_addr.s6_addr) {
            bits = static_cast<std::uint8_t>(bits + __builtin_popcount(byte));
        }
    }
    return bits;
}

class LinuxNetworkAdapters : public NetworkAdapterSource {
  public:
    bool List(std::vector<NetworkAdapter>& adapters, std::wstring& error) override {
        std::map<std::string, std::uint32_t> gateways;
        try {
            gateways = DefaultGateways();
        } catch (const std::exception&) {
            gateways.clear();  // an unreadable routing table means no gateway
        }
        Ipv6Routes routes;
        try {
            routes = ReadIpv6Routes();
        } catch (const std::exception&) {
            routes = {};  // likewise: no IPv6 route
        }
        return Interfaces(gateways, &routes, adapters, error);
    }

    bool ListLocalAddresses(std::vector<NetworkAdapter>& adapters, std::wstring& error) override {
        return Interfaces({}, nullptr, adapters, error);
    }

  private:
    // The interfaces and their IPv4 addresses, each with its gateway; with
    // the IPv6 routes, their IPv6 side too.
    static bool Interfaces(const std::map<std::string, std::uint32_t>& gateways,
                           const Ipv6Routes* routes, std::vector<NetworkAdapter>& adapters,
                           std::wstring& error) {
        adapters.clear();
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) {
            error = L"getifaddrs failed: " + FromUtf8(std::strerror(errno));
            return false;
        }
        std::map<unsigned, NetworkAdapter> byIndex;  // the system's order
        for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            if (it->ifa_name == nullptr) {
                continue;
            }
            const unsigned index = ::if_nametoindex(it->ifa_name);
            NetworkAdapter& adapter = byIndex[index];
            if (adapter.name.empty()) {
                adapter.name = it->ifa_name;
                adapter.up = (it->ifa_flags & IFF_UP) != 0;
                adapter.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
                const auto gw = gateways.find(adapter.name);
                adapter.gateway = gw == gateways.end() ? 0 : gw->second;
            }
            if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
                AdapterAddress a;
                a.address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
                if (it->ifa_netmask != nullptr) {
                    a.mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
                }
                adapter.addresses.push_back(a);
            }
            if (routes != nullptr && it->ifa_addr != nullptr &&
                it->ifa_addr->sa_family == AF_INET6) {
                Ipv6Address a;
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
                std::memcpy(a.data(), in6->sin6_addr.s6_addr, a.size());
                if (!NeverGlobal(a)) {
                    adapter.ipv6Addresses.push_back(a);
                    // The address's own prefix is on the link (a /128 says nothing).
                    const std::uint8_t length =
                        PrefixLength(reinterpret_cast<const sockaddr_in6*>(it->ifa_netmask));
                    const Ipv6Prefix prefix = PrefixOf(a, length);
                    if (length > 0 && length < 128 &&
                        std::find(adapter.ipv6OnLink.begin(), adapter.ipv6OnLink.end(), prefix) ==
                            adapter.ipv6OnLink.end()) {
                        adapter.ipv6OnLink.push_back(prefix);
                    }
                }
            }
        }
        ::freeifaddrs(list);
        if (routes != nullptr) {
            for (auto& [index, adapter] : byIndex) {
                const auto onLink = routes->onLink.find(adapter.name);
                if (onLink != routes->onLink.end()) {
                    for (const Ipv6Prefix& prefix : onLink->second) {
                        if (std::find(adapter.ipv6OnLink.begin(), adapter.ipv6OnLink.end(),
                                      prefix) == adapter.ipv6OnLink.end()) {
                            adapter.ipv6OnLink.push_back(prefix);
                        }
                    }
                }
                adapter.ipv6Default = routes->hasDefault.count(adapter.name) > 0;
            }
        }
        for (auto& [index, adapter] : byIndex) {
            adapters.push_back(std::move(adapter));
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<NetworkAdapterSource> linux_os::CreateLinuxNetworkAdapters() {
    return std::make_unique<LinuxNetworkAdapters>();
}

}  // namespace tv
