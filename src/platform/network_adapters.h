// The machine's network interfaces as the capture needs them: their IPv4
// addresses with masks and their default gateway. OS-neutral; each OS layer
// implements NetworkAdapterSource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tv {

struct AdapterAddress {
    std::uint32_t address = 0;  // IPv4, network byte order
    std::uint32_t mask = 0;     // network byte order
};

struct NetworkAdapter {
    std::string name;  // the interface name the capture opens
    bool up = false;   // administratively up
    bool loopback = false;
    std::uint32_t gateway = 0;  // first default gateway through it (network order); 0: none
    std::vector<AdapterAddress> addresses;  // IPv4 addresses in the system's order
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
