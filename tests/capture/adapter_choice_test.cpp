/*
 * Tests how the monitored IPv4 address and the capture target are chosen from a list of network
 * adapters, and which other adapters are kept ready as standby targets. Adapter builds a
 * NetworkAdapter from dotted text, and WithIpv6 adds one IPv6 address, its /64 on-link prefix and
 * a default-route flag. ChooseCaptureTarget prefers an IPv4 gateway, then an IPv6 default route,
 * then the first local IPv4 address, and finally a lone IPv6 side. StandbyTargets must produce
 * exactly the target that ChooseCaptureTarget picks once the route moves to a standby's interface.
 */
#include "capture/adapter_choice.h"

#include <gtest/gtest.h>

#include "support/ipv4_packet.h"
#include "support/ipv6_packet.h"

namespace tv {
namespace {

using test::Ip;

// A null gateway becomes 0. Each pair is an address and its mask, and an adapter is up and not
// loopback unless told otherwise.
NetworkAdapter Adapter(const char* name, const char* gateway,
                       std::vector<std::pair<const char*, const char*>> addresses, bool up = true,
                       bool loopback = false) {
    NetworkAdapter a;
    a.name = name;
    a.up = up;
    a.loopback = loopback;
    a.gateway = gateway ? Ip(gateway) : 0;
    for (auto [address, mask] : addresses) {
        a.addresses.push_back({Ip(address), Ip(mask)});
    }
    return a;
}

TEST(AdapterChoice, TakesTheAddressInTheGatewaySubnet) {
    const std::vector<NetworkAdapter> adapters = {
        Adapter("lo", nullptr, {{"127.0.0.1", "255.0.0.0"}}, true, true),
        Adapter("docker0", nullptr, {{"172.17.0.1", "255.255.0.0"}}),
        Adapter("eth0", "192.168.1.1",
                {{"10.9.9.9", "255.255.255.0"}, {"192.168.1.5", "255.255.255.0"}}),
    };
    const auto internet = InternetAdapterAddresses(adapters);
    ASSERT_EQ(internet.size(), 1u);
    const auto chosen = ChooseMonitoredAddress(adapters);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->address, Ip("192.168.1.5"));
    EXPECT_EQ(chosen->mask, Ip("255.255.255.0"));
    EXPECT_EQ(chosen->adapter, "eth0");
}

TEST(AdapterChoice, GatewayOutsideEverySubnetContributesNothing) {
    const std::vector<NetworkAdapter> adapters = {
        Adapter("eth0", "10.0.0.1", {{"192.168.1.5", "255.255.255.0"}}),
        Adapter("wlan0", "198.51.100.1", {{"198.51.100.2", "255.255.255.0"}}),
    };
    const auto chosen = ChooseMonitoredAddress(adapters);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->adapter, "wlan0");
}

// Adapter a's address starts with byte 0 and is passed over for b. Once b's address starts with 0
// as well, the last candidate, b, is taken.
TEST(AdapterChoice, FirstByteZeroIsPassedOverElseTheLastIsTaken) {
    std::vector<NetworkAdapter> adapters = {
        Adapter("a", "0.1.1.1", {{"0.1.1.2", "255.255.255.0"}}),
        Adapter("b", "198.51.100.1", {{"198.51.100.2", "255.255.255.0"}}),
    };
    EXPECT_EQ(ChooseMonitoredAddress(adapters)->adapter, "b");
    adapters[1] = Adapter("b", "0.2.2.1", {{"0.2.2.2", "255.255.255.0"}});
    EXPECT_EQ(ChooseMonitoredAddress(adapters)->adapter, "b");  // all start with 0: the last
}

// With no gateway anywhere, lo is skipped as loopback and down0 as down. eth1 is chosen and keeps
// its own /26 mask.
TEST(AdapterChoice, WithoutGatewayTheFirstUpNonLoopbackAddressAndItsOwnMask) {
    const std::vector<NetworkAdapter> adapters = {
        Adapter("lo", nullptr, {{"127.0.0.1", "255.0.0.0"}}, true, true),
        Adapter("down0", nullptr, {{"203.0.113.9", "255.255.255.0"}}, false),
        Adapter("eth1", nullptr, {{"198.51.100.40", "255.255.255.192"}}),
    };
    const auto chosen = ChooseMonitoredAddress(adapters);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->address, Ip("198.51.100.40"));
    EXPECT_EQ(chosen->mask, Ip("255.255.255.192"));
}

TEST(AdapterChoice, NoLocalAddressMeansNoChoice) {
    // An empty list gives no choice, and so does a list holding only loopback and an adapter
    // without addresses.
    EXPECT_FALSE(ChooseMonitoredAddress({}));
    EXPECT_FALSE(
        ChooseMonitoredAddress({Adapter("lo", nullptr, {{"127.0.0.1", "255.0.0.0"}}, true, true),
                                Adapter("eth0", nullptr, {})}));
}

// With an IPv6 side: the address and on-link prefix added to an adapter.
NetworkAdapter WithIpv6(NetworkAdapter a, const char* address, bool defaultRoute) {
    a.ipv6Addresses.push_back(test::Ip6(address));
    // The on-link prefix is the address cut to its first 64 bits.
    a.ipv6OnLink.push_back(PrefixOf(test::Ip6(address), 64));
    a.ipv6Default = defaultRoute;
    return a;
}

TEST(CaptureTargetChoice, TheInterfaceThatFacesTheInternetWithBothFamilies) {
    const auto wan4 = Adapter("wan4", "198.51.100.1", {{"198.51.100.2", "255.255.255.0"}});
    const auto wan6 = WithIpv6(Adapter("wan6", nullptr, {{"203.0.113.2", "255.255.255.0"}}),
                               "2001:db8:6::2", true);
    const auto lan = Adapter("lan0", nullptr, {{"192.0.2.9", "255.255.255.0"}});
    const auto only6 = WithIpv6(Adapter("only6", nullptr, {}), "2001:db8:7::2", false);
    const struct {
        const char* what;
        std::vector<NetworkAdapter> adapters;
        bool countIpv6;
        const char* chosen;  // null: none
        std::uint32_t ipv4;
        std::size_t ipv6Addresses;
    } cases[] = {
        {"an IPv4 gateway wins, with its interface's IPv6 side",
         {lan, wan6, WithIpv6(wan4, "2001:db8:4::2", false)},
         true,
         "wan4",
         Ip("198.51.100.2"),
         1},
        {"no IPv4 gateway: the IPv6 default route, with its own IPv4 address",
         {lan, wan6},
         true,
         "wan6",
         Ip("203.0.113.2"),
         1},
        {"IPv6 not counted: the IPv4 rule alone", {lan, wan6}, false, "lan0", Ip("192.0.2.9"), 0},
        {"no route at all: the first local IPv4 address",
         {lan, only6},
         true,
         "lan0",
         Ip("192.0.2.9"),
         0},
        {"IPv6 only, no route", {only6}, true, "only6", 0, 1},
        {"IPv6 only and not counted", {only6}, false, nullptr, 0, 0},
        {"nothing",
         {Adapter("lo", nullptr, {{"127.0.0.1", "255.0.0.0"}}, true, true)},
         true,
         nullptr,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto target = ChooseCaptureTarget(c.adapters, c.adapters, c.countIpv6);
        // A null `chosen` in a row means no target is expected, and such a target is described as
        // "none".
        ASSERT_EQ(target.has_value(), c.chosen != nullptr);
        if (!target) {
            EXPECT_EQ(DescribeCaptureTarget(target), L"none");
            continue;
        }
        EXPECT_EQ(target->interfaceName, c.chosen);
        EXPECT_EQ(target->address, c.ipv4);
        EXPECT_EQ(target->ipv6Addresses.size(), c.ipv6Addresses);
        EXPECT_EQ(target->ipv6OnLink.size(), c.ipv6Addresses);
    }
    // The description is the interface name followed by its IPv4 address and IPv6 addresses in
    // parentheses.
    EXPECT_EQ(DescribeCaptureTarget(ChooseCaptureTarget({wan6}, {wan6}, true)),
              L"wan6 (203.0.113.2, 2001:db8:6::2)");
}

// The captures kept ready: each is the very target the choice makes once the
// route moves to its interface, so that the move can take it over.
TEST(CaptureTargetChoice, StandbysAreTheTargetsTheChoiceMovesTo) {
    const auto wan = WithIpv6(Adapter("wan", "198.51.100.1", {{"198.51.100.2", "255.255.255.128"}}),
                              "2001:db8:1::2", true);
    auto second = WithIpv6(Adapter("up2", nullptr, {{"198.51.100.130", "255.255.255.128"}}),
                           "2001:db8:2::2", false);
    const auto lan = Adapter("lan0", nullptr, {{"192.0.2.9", "255.255.255.0"}});
    const auto routed = Adapter("vpn0", "203.0.113.1", {{"203.0.113.2", "255.255.255.0"}});
    const auto down = Adapter("down0", nullptr, {{"192.0.2.20", "255.255.255.0"}}, false);
    const auto lo = Adapter("lo", nullptr, {{"127.0.0.1", "255.0.0.0"}}, true, true);
    const auto bare = Adapter("bare0", nullptr, {});

    const std::vector<NetworkAdapter> adapters{wan, lan, down, lo, bare, second, routed};
    std::vector<std::string> names;
    // The chosen interface is "wan", and up to 8 standby targets are asked for.
    for (const CaptureTarget& t : StandbyTargets(adapters, "wan", true, 8)) {
        names.push_back(t.interfaceName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"vpn0", "lan0", "up2"}))
        << "those with a route first; never the chosen, down, loopback or bare";
    // The last argument caps the count, so a limit of 1 returns a single target.
    EXPECT_EQ(StandbyTargets(adapters, "wan", true, 1).size(), 1u);
    // Without IPv6 counted, even up2, the last standby, carries no IPv6 addresses.
    EXPECT_TRUE(StandbyTargets(adapters, "wan", false, 8).back().ipv6Addresses.empty());

    // The standby is taken before anything moves, for comparison with the choice made afterwards.
    const CaptureTarget ready = StandbyTargets({wan, second}, "wan", true, 8).at(0);
    // The gateway .129 lies in up2's /25, and wan loses its IPv4 gateway, so the IPv4 rule now
    // picks up2.
    second.gateway = Ip("198.51.100.129");
    auto moved = wan;
    moved.gateway = 0;
    EXPECT_EQ(ChooseCaptureTarget({moved, second}, {moved, second}, true), ready);
    // Next, neither adapter has an IPv4 gateway and only up2 holds the IPv6 default route.
    second.gateway = 0;
    second.ipv6Default = true;
    moved.ipv6Default = false;
    EXPECT_EQ(ChooseCaptureTarget({moved, second}, {moved, second}, true), ready)
        << "moved by an IPv6 default route alone";
}

}  // namespace
}  // namespace tv
