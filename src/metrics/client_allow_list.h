// The clients a metrics endpoint answers, as the user lists them:
// "192.0.2.10, 198.51.100.0/24, 2001:db8::/32". Numeric addresses and
// prefixes only, so that who is let in never depends on a name lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipv6_address.h"

namespace tv {

class ClientAllowList {
  public:
    // Everyone who can reach the port.
    ClientAllowList() = default;
    explicit ClientAllowList(std::vector<Ipv6Prefix> prefixes) : m_prefixes(std::move(prefixes)) {}

    // Whether the list lets anyone in without looking (it is empty).
    bool AllowsEveryone() const { return m_prefixes.empty(); }

    // Whether a client may connect. An IPv4 client is given as IPv6 sees
    // it, ::ffff:a.b.c.d, which is how the IPv4 entries are held.
    bool Allows(const Ipv6Address& client) const;

  private:
    std::vector<Ipv6Prefix> m_prefixes;
};

// The list in text, comma-separated, spaces around entries ignored; an empty
// or blank text lets everyone in. nullopt with a one-line reason in problem.
std::optional<ClientAllowList> ParseClientAllowList(std::string_view text, std::string& problem);

// ::ffff:a.b.c.d for an IPv4 address held in network byte order.
Ipv6Address Ipv4MappedAddress(std::uint32_t networkOrderAddress);

}  // namespace tv
