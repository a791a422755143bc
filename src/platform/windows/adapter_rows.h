// The adapters the capture chooses from, made of the two lists Windows gives:
// the adapter list of GetAdaptersAddresses (names, addresses with their
// on-link prefix lengths, gateways) and the route table of GetIpForwardTable2
// (default routes, on-link prefixes). Kept apart from the calls so that it
// can be checked on recorded lists.
#pragma once

#include <winsock2.h>
#include <ws2ipdef.h>  // before the IP Helper headers, which build on it

#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

#include "platform/network_adapters.h"

namespace tv::windows_os {

// One adapter per entry of the list, in its order:
// - name "\Device\NPF_{GUID}" (what the pcap API opens), display name the
//   friendly name;
// - up when its operational status is up; loopback by its interface type;
// - IPv4 addresses with the masks of their on-link prefix lengths; the
//   gateway of its IPv4 default route of the lowest metric, else the first
//   IPv4 gateway the list names;
// - global IPv6 addresses, the prefixes of those addresses and of its routes
//   without a next hop (host routes aside), and whether an IPv6 default
//   route leaves through it.
// withRoutes false: no gateways and no routes are looked at (routes may be null).
std::vector<NetworkAdapter> AdaptersFromLists(const IP_ADAPTER_ADDRESSES* first,
                                              const MIB_IPFORWARD_TABLE2* routes,
                                              bool withRoutes = true);

// The IPv4 mask of a prefix length (network byte order); 0 for 0, all ones
// from 32 on.
std::uint32_t MaskOfPrefixLength(unsigned length);

}  // namespace tv::windows_os
