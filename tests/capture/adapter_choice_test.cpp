#include "capture/adapter_choice.h"

#include <gtest/gtest.h>

#include "support/ipv4_packet.h"

namespace tv {
namespace {

using test::Ip;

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

TEST(AdapterChoice, FirstByteZeroIsPassedOverElseTheLastIsTaken) {
    std::vector<NetworkAdapter> adapters = {
        Adapter("a", "0.1.1.1", {{"0.1.1.2", "255.255.255.0"}}),
        Adapter("b", "198.51.100.1", {{"198.51.100.2", "255.255.255.0"}}),
    };
    EXPECT_EQ(ChooseMonitoredAddress(adapters)->adapter, "b");
    adapters[1] = Adapter("b", "0.2.2.1", {{"0.2.2.2", "255.255.255.0"}});
    EXPECT_EQ(ChooseMonitoredAddress(adapters)->adapter, "b");  // all start with 0: the last
}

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
    EXPECT_FALSE(ChooseMonitoredAddress({}));
    EXPECT_FALSE(
        ChooseMonitoredAddress({Adapter("lo", nullptr, {{"127.0.0.1", "255.0.0.0"}}, true, true),
                                Adapter("eth0", nullptr, {})}));
}

}  // namespace
}  // namespace tv
