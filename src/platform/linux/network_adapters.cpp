// Linux adapters: addresses and masks from getifaddrs, default gateways from
// the kernel's routing table (/proc/net/route of the calling thread).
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

class LinuxNetworkAdapters : public NetworkAdapterSource {
  public:
    bool List(std::vector<NetworkAdapter>& adapters, std::wstring& error) override {
        std::map<std::string, std::uint32_t> gateways;
        try {
            gateways = DefaultGateways();
        } catch (const std::exception&) {
            gateways.clear();  // an unreadable routing table means no gateway
        }
        return Interfaces(gateways, adapters, error);
    }

    bool ListLocalAddresses(std::vector<NetworkAdapter>& adapters, std::wstring& error) override {
        return Interfaces({}, adapters, error);
    }

  private:
    // The interfaces and their IPv4 addresses, each with its gateway.
    static bool Interfaces(const std::map<std::string, std::uint32_t>& gateways,
                           std::vector<NetworkAdapter>& adapters, std::wstring& error) {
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
        }
        ::freeifaddrs(list);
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
