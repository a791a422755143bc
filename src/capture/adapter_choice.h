// Choosing the one local IPv4 address that faces the Internet, and the
// interface the capture watches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_adapters.h"
#include "platform/packet_capture.h"

namespace tv {

// An address the capture may monitor, with its mask and interface.
struct AddressPair {
    std::uint32_t address = 0;  // network byte order
    std::uint32_t mask = 0;     // network byte order
    std::string adapter;        // interface name
};

// The adapters that have a gateway, in order, each with its first address
// whose subnet holds the gateway (one pair at most per adapter). Adapters
// without a gateway are skipped with the debug line "未联网网卡".
std::vector<AddressPair> InternetAdapterAddresses(const std::vector<NetworkAdapter>& adapters);

// Every IPv4 address of the up, non-loopback adapters, in order, each with its
// own mask: the addresses a capture socket could bind.
std::vector<AddressPair> LocalAddressList(const std::vector<NetworkAdapter>& adapters);

// The monitored address: from the Internet adapters of the adapter query the
// first whose first byte is not 0, else the last; with no Internet adapter
// (or an empty adapter query), the first address of the local address list.
// Empty when the machine has no local IPv4 address at all.
std::optional<AddressPair> ChooseMonitoredAddress(const std::vector<NetworkAdapter>& adapters,
                                                  const std::vector<NetworkAdapter>& local);
// The same when one list answers both.
inline std::optional<AddressPair> ChooseMonitoredAddress(
    const std::vector<NetworkAdapter>& adapters) {
    return ChooseMonitoredAddress(adapters, adapters);
}

// What the capture watches: the interface of the monitored IPv4 address
// (ChooseMonitoredAddress) with that interface's IPv6 addresses and on-link
// prefixes. Where no adapter has an IPv4 gateway, an adapter with an IPv6
// default route and an IPv6 address comes before the first local address;
// with no IPv4 address at all, the first up adapter with an IPv6 address.
// Without countIpv6 the IPv4 choice alone, with no IPv6 part. Empty when
// there is nothing to watch.
std::optional<CaptureTarget> ChooseCaptureTarget(const std::vector<NetworkAdapter>& adapters,
                                                 const std::vector<NetworkAdapter>& local,
                                                 bool countIpv6);

// The interfaces the choice may move to next, as targets on their first
// IPv4 address, for captures kept ready beside the one counted: every up,
// non-loopback adapter with an address but the chosen one, those with a
// gateway or an IPv6 default route first, at most `most`.
std::vector<CaptureTarget> StandbyTargets(const std::vector<NetworkAdapter>& adapters,
                                          const std::string& chosen, bool countIpv6,
                                          std::size_t most);

// What a count that stays on its interface watches when the choice there is
// `chosen`: the chosen addresses, and for a family it has none of, the
// addresses `watched` before. An address that goes for a moment (deleted and
// added again, a link down and up) is so watched throughout, and none of
// what reaches it after it came back is missed.
CaptureTarget LingeringTarget(const CaptureTarget& chosen, const CaptureTarget& watched);

// "eth0 (198.51.100.2, 2001:db8:1::2)": the interface and its addresses, for
// log lines; "none" for no target.
std::wstring DescribeCaptureTarget(const std::optional<CaptureTarget>& target);

}  // namespace tv
