// The machine's network interfaces as the capture needs them: their IPv4
// addresses with masks and their default gateway, their global IPv6 addresses
// and on-link prefixes and whether an IPv6 default route leaves through them.
// OS-neutral; each OS layer implements NetworkAdapterSource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ipv6_address.h"

namespace tv {

struct AdapterAddress {
    std::uint32_t address = 0;  // IPv4, network byte order
    std::uint32_t mask = 0;     // network byte order
};

struct NetworkAdapter {
    // The name a capture opens (Linux: "eth0"; Windows: "\\Device\\NPF_{GUID}"),
    // and the name the user knows it by (Windows: the localised friendly name,
    // "Ethernet"); an empty display name means the name itself.
    std::string name;
    std::wstring displayName;
    bool up = false;  // administratively up
    bool loopback = false;
    std::uint32_t gateway = 0;  // first default gateway through it (network order); 0: none
    std::vector<AdapterAddress> addresses;  // IPv4 addresses in the system's order
    // IPv6: the addresses other hosts can reach (neither link-local,
    // loopback nor multicast), the prefixes whose hosts are on the link, and
    // whether a default route leaves through the adapter. Filled by the
    // adapter query only.
    std::vector<Ipv6Address> ipv6Addresses;
    std::vector<Ipv6Prefix> ipv6OnLink;
    bool ipv6Default = false;
};

class NetworkAdapterSource {
  public:
    virtual ~NetworkAdapterSource() = default;
    // The adapter query: the adapters in the system's order, with their
    // default gateways. False with a reason (naming the failed call) when the
    // system could not be asked.
    virtual bool List(std::vector<NetworkAdapter>& adapters, std::wstring& error) = 0;
    // The local address list, the addresses a capture could bind, asked
    // apart from the adapter query (gateways are not needed, nor filled in).
    virtual bool ListLocalAddresses(std::vector<NetworkAdapter>& adapters, std::wstring& error) = 0;
};

}  // namespace tv
