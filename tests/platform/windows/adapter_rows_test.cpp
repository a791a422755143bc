// The adapters made of recorded lists: an adapter list and a route table laid
// out as GetAdaptersAddresses and GetIpForwardTable2 document them, written
// here by hand (Wine fills in neither IPv6 routes nor prefixes).
#include "platform/windows/adapter_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/ipv4_text.h"
#include "base/ipv6_address.h"

namespace tv::windows_os {
namespace {

// Only for literals that parse: the result is unwrapped with value(), so a mistyped address in a
// test never quietly becomes some other number.
std::uint32_t V4(const wchar_t* text) {
    return ParseIPv4(text).value();
}

// Same unwrapping for IPv6 text; Inet sends every text that does not parse as IPv4 through here.
Ipv6Address V6(const wchar_t* text) {
    return ParseIPv6(text).value();
}

// Owns the records a recorded list points into.
class RecordedLists {
  public:
    // Appends a zeroed adapter and links the previous one's Next to it, so the calls build the
    // list in call order. A deque never moves its elements on emplace_back, so the returned
    // reference and the earlier Next pointers stay valid as more adapters are added. Both
    // interface indexes get the same value, the one that Route rows name.
    IP_ADAPTER_ADDRESSES& Adapter(const char* guid, const wchar_t* friendly, ULONG index,
                                  IFTYPE type = IF_TYPE_ETHERNET_CSMACD,
                                  IF_OPER_STATUS status = IfOperStatusUp) {
        IP_ADAPTER_ADDRESSES& a = adapters_.emplace_back();
        // Zeroing leaves Next, FirstUnicastAddress and FirstGatewayAddress null, which ends each
        // chain.
        std::memset(&a, 0, sizeof a);
        a.Length = sizeof a;
        a.IfIndex = index;
        a.Ipv6IfIndex = index;
        // The strings are pointed at, not copied, so they must outlive the lists; the literals the
        // tests pass do.
        a.AdapterName = const_cast<char*>(guid);
        a.FriendlyName = const_cast<wchar_t*>(friendly);
        a.IfType = type;
        a.OperStatus = status;
        if (adapters_.size() > 1) {
            adapters_[adapters_.size() - 2].Next = &a;
        }
        return a;
    }

    // Walks to the end of the adapter's chain and appends there, so addresses keep call order. The
    // record lives in a deque for the same pointer stability as the adapters.
    void Unicast(IP_ADAPTER_ADDRESSES& adapter, const wchar_t* address, UINT8 prefixLength) {
        IP_ADAPTER_UNICAST_ADDRESS& u = unicasts_.emplace_back();
        std::memset(&u, 0, sizeof u);
        u.Length = sizeof u;
        Sockaddr(address, u.Address);
        u.OnLinkPrefixLength = prefixLength;
        IP_ADAPTER_UNICAST_ADDRESS** link = &adapter.FirstUnicastAddress;
        while (*link != nullptr) {
            link = &(*link)->Next;
        }
        *link = &u;
    }

    // Unlike Unicast, this prepends, so several gateways would come out in reverse call order;
    // each adapter here gets at most one.
    void Gateway(IP_ADAPTER_ADDRESSES& adapter, const wchar_t* address) {
        IP_ADAPTER_GATEWAY_ADDRESS& g = gateways_.emplace_back();
        std::memset(&g, 0, sizeof g);
        g.Length = sizeof g;
        Sockaddr(address, g.Address);
        g.Next = adapter.FirstGatewayAddress;
        adapter.FirstGatewayAddress = &g;
    }

    // Rows are copied by value into a plain vector. Nothing points into it, so its reallocation
    // does no harm. The metric defaults to 0.
    void Route(ULONG index, const wchar_t* prefix, UINT8 length, const wchar_t* nextHop,
               ULONG metric = 0) {
        MIB_IPFORWARD_ROW2 row;
        std::memset(&row, 0, sizeof row);
        row.InterfaceIndex = index;
        Inet(prefix, row.DestinationPrefix.Prefix);
        row.DestinationPrefix.PrefixLength = length;
        Inet(nextHop, row.NextHop);
        row.Metric = metric;
        routes_.push_back(row);
    }

    // Needs at least one Adapter call first: an empty deque has no front element.
    const IP_ADAPTER_ADDRESSES* First() const { return &adapters_.front(); }

    // The table as the call lays it out: the count, then the rows.
    const MIB_IPFORWARD_TABLE2* Routes() {
        // Rebuilt on each call into one zero-filled buffer: the header plus room for one more row
        // than were recorded, so even an empty table has the one-row Table array the structure
        // declares. Reassigning may move the buffer, so a pointer from an earlier call must not be
        // used after another call.
        table_.assign(offsetof(MIB_IPFORWARD_TABLE2, Table) +
                          (routes_.size() + 1) * sizeof(MIB_IPFORWARD_ROW2),
                      0);
        auto* table = reinterpret_cast<MIB_IPFORWARD_TABLE2*>(table_.data());
        table->NumEntries = static_cast<ULONG>(routes_.size());
        std::memcpy(table->Table, routes_.data(), routes_.size() * sizeof(MIB_IPFORWARD_ROW2));
        return table;
    }

  private:
    void Inet(const wchar_t* text, SOCKADDR_INET& out) {
        std::memset(&out, 0, sizeof out);
        if (const auto v4 = ParseIPv4(text)) {
            out.Ipv4.sin_family = AF_INET;
            out.Ipv4.sin_addr.s_addr = *v4;
        } else {
            out.Ipv6.sin6_family = AF_INET6;
            std::memcpy(&out.Ipv6.sin6_addr, V6(text).data(), 16);
        }
    }

    // The address storage lives in its own deque so lpSockaddr stays valid. The length follows the
    // family, read through the union's shared family field.
    void Sockaddr(const wchar_t* text, SOCKET_ADDRESS& out) {
        SOCKADDR_INET& storage = sockaddrs_.emplace_back();
        Inet(text, storage);
        out.lpSockaddr = reinterpret_cast<SOCKADDR*>(&storage);
        out.iSockaddrLength =
            storage.si_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    }

    std::deque<IP_ADAPTER_ADDRESSES> adapters_;
    std::deque<IP_ADAPTER_UNICAST_ADDRESS> unicasts_;
    std::deque<IP_ADAPTER_GATEWAY_ADDRESS> gateways_;
    std::deque<SOCKADDR_INET> sockaddrs_;
    std::vector<MIB_IPFORWARD_ROW2> routes_;
    std::vector<unsigned char> table_;
};

TEST(AdapterRows, AdaptersTakeTheirNamesAddressesGatewaysAndPrefixesFromBothLists) {
    RecordedLists lists;
    IP_ADAPTER_ADDRESSES& ethernet =
        lists.Adapter("{5D3A6E0C-1F2B-4C3D-9E8F-0A1B2C3D4E5F}", L"以太网", 7);
    lists.Unicast(ethernet, L"198.51.100.2", 24);
    lists.Unicast(ethernet, L"fe80::1c2d:3e4f:5a6b:7c8d", 64);  // link-local: not counted
    lists.Unicast(ethernet, L"2001:db8:1::2", 64);
    lists.Gateway(ethernet, L"198.51.100.1");
    IP_ADAPTER_ADDRESSES& wifi = lists.Adapter("{0A0B0C0D-0E0F-1011-1213-141516171819}", L"Wi-Fi",
                                               9, IF_TYPE_IEEE80211, IfOperStatusDown);
    lists.Unicast(wifi, L"203.0.113.9", 26);
    lists.Gateway(wifi, L"203.0.113.1");  // no default route in the table: the list's
    IP_ADAPTER_ADDRESSES& loopback =
        lists.Adapter("{00000001-0000-0000-0000-000000000001}", L"Loopback Pseudo-Interface 1", 1,
                      IF_TYPE_SOFTWARE_LOOPBACK);
    lists.Unicast(loopback, L"127.0.0.1", 8);
    lists.Unicast(loopback, L"::1", 128);

    // Two IPv4 default routes on the Ethernet: the lower metric wins, not the list's gateway.
    lists.Route(7, L"0.0.0.0", 0, L"198.51.100.1", 25);
    lists.Route(7, L"0.0.0.0", 0, L"198.51.100.254", 5);
    lists.Route(7, L"198.51.100.0", 24, L"0.0.0.0");
    lists.Route(3, L"0.0.0.0", 0, L"192.0.2.1", 1);   // another interface's
    lists.Route(7, L"::", 0, L"fe80::1");             // IPv6 default
    lists.Route(7, L"2001:db8:1::", 64, L"::");       // the address's own prefix, once
    lists.Route(7, L"2001:db8:2::", 48, L"::");       // another prefix on the link
    lists.Route(7, L"2001:db8:3::", 48, L"fe80::1");  // behind a router: not on the link
    lists.Route(7, L"2001:db8:1::2", 128, L"::");     // a host route
    lists.Route(7, L"fe80::", 64, L"::");
    lists.Route(7, L"ff00::", 8, L"::");

    const std::vector<NetworkAdapter> adapters = AdaptersFromLists(lists.First(), lists.Routes());
    ASSERT_EQ(adapters.size(), 3u);

    const NetworkAdapter& e = adapters[0];
    // The name is expected to be the adapter's GUID behind a \Device\NPF_ prefix, and the friendly
    // name is expected unchanged, non-ASCII included.
    EXPECT_EQ(e.name, "\\Device\\NPF_{5D3A6E0C-1F2B-4C3D-9E8F-0A1B2C3D4E5F}");
    EXPECT_EQ(e.displayName, L"以太网");
    EXPECT_TRUE(e.up);
    EXPECT_FALSE(e.loopback);
    ASSERT_EQ(e.addresses.size(), 1u);
    EXPECT_EQ(e.addresses[0].address, V4(L"198.51.100.2"));
    EXPECT_EQ(e.addresses[0].mask, V4(L"255.255.255.0"));
    EXPECT_EQ(e.gateway, V4(L"198.51.100.254"));
    EXPECT_EQ(e.ipv6Addresses, std::vector<Ipv6Address>{V6(L"2001:db8:1::2")});
    EXPECT_EQ(e.ipv6OnLink, (std::vector<Ipv6Prefix>{PrefixOf(V6(L"2001:db8:1::"), 64),
                                                     PrefixOf(V6(L"2001:db8:2::"), 48)}));
    EXPECT_TRUE(e.ipv6Default);

    const NetworkAdapter& w = adapters[1];
    EXPECT_EQ(w.displayName, L"Wi-Fi");
    EXPECT_FALSE(w.up);
    ASSERT_EQ(w.addresses.size(), 1u);
    EXPECT_EQ(w.addresses[0].mask, V4(L"255.255.255.192"));
    EXPECT_EQ(w.gateway, V4(L"203.0.113.1"));
    EXPECT_FALSE(w.ipv6Default);

    const NetworkAdapter& l = adapters[2];
    EXPECT_TRUE(l.loopback);
    EXPECT_EQ(l.gateway, 0u);
    ASSERT_EQ(l.addresses.size(), 1u);
    EXPECT_EQ(l.addresses[0].mask, V4(L"255.0.0.0"));
    EXPECT_TRUE(l.ipv6Addresses.empty());  // ::1 never carries Internet traffic

    // The local address list: the same adapters, no gateways, no routes.
    const std::vector<NetworkAdapter> local =
        AdaptersFromLists(lists.First(), nullptr, /*withRoutes=*/false);
    // Without routes even the list's own gateways are dropped. The next test differs: there a null
    // table with withRoutes left at its default keeps them.
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(local[0].gateway, 0u);
    EXPECT_EQ(local[1].gateway, 0u);
    EXPECT_FALSE(local[0].ipv6Default);
    EXPECT_EQ(local[0].addresses.size(), 1u);
}

// A null route table keeps the gateway the adapter list names. A null adapter list gives no
// adapters at all.
TEST(AdapterRows, AMissingRouteTableLeavesTheListsGateways) {
    RecordedLists lists;
    IP_ADAPTER_ADDRESSES& ethernet =
        lists.Adapter("{11111111-2222-3333-4444-555555555555}", L"eth0", 4);
    lists.Unicast(ethernet, L"192.0.2.2", 24);
    lists.Gateway(ethernet, L"192.0.2.1");
    const std::vector<NetworkAdapter> adapters = AdaptersFromLists(lists.First(), nullptr);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].gateway, V4(L"192.0.2.1"));
    EXPECT_TRUE(AdaptersFromLists(nullptr, nullptr).empty());
}

// Example: 31 leaves one zero bit, giving 255.255.255.254. A length above 32, such as 33, is
// expected to give the full mask rather than wrap.
TEST(AdapterRows, PrefixLengthsBecomeMasks) {
    const struct {
        unsigned length;
        const wchar_t* mask;
    } cases[] = {{0, L"0.0.0.0"},         {1, L"128.0.0.0"},        {8, L"255.0.0.0"},
                 {24, L"255.255.255.0"},  {31, L"255.255.255.254"}, {32, L"255.255.255.255"},
                 {33, L"255.255.255.255"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FormatIPv4(MaskOfPrefixLength(c.length)), c.mask) << c.length;
    }
}

}  // namespace
}  // namespace tv::windows_os
