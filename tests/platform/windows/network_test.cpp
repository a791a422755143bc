// The adapters and the change watch on the real system (under Wine: the
// host's IPv4 adapters and routes; Wine sends no change notices).
#include <winsock2.h>
#include <ws2ipdef.h>  // before the IP Helper headers, which build on it

#include <iphlpapi.h>
#include <netioapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/ipv4_text.h"
#include "base/wide_text.h"
#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

// Lists the adapters through the IP Helper wrapper, then checks them against the system's own IPv4
// default routes and against the local address list.
TEST(WindowsNetwork, TheAdaptersAreTheSystemsWithTheirDefaultGateways) {
    std::vector<NetworkAdapter> adapters;
    std::wstring error;
    ASSERT_TRUE(CreateIpHelperAdapters()->List(adapters, error)) << ToUtf8(error);
    ASSERT_FALSE(adapters.empty());
    for (const NetworkAdapter& adapter : adapters) {
        // Names take the \\Device\\NPF_ form followed by the system adapter name, the form the
        // route check below rebuilds to match them.
        EXPECT_TRUE(adapter.name.starts_with("\\Device\\NPF_{")) << adapter.name;
        EXPECT_FALSE(adapter.displayName.empty()) << adapter.name;
    }
    const auto loopback = std::find_if(adapters.begin(), adapters.end(),
                                       [](const NetworkAdapter& a) { return a.loopback; });
    ASSERT_NE(loopback, adapters.end());
    ASSERT_FALSE(loopback->addresses.empty());
    EXPECT_EQ(FormatIPv4(loopback->addresses.front().address), L"127.0.0.1");
    EXPECT_EQ(FormatIPv4(loopback->addresses.front().mask), L"255.0.0.0");

    // Each IPv4 default route of the system names the gateway of its adapter.
    MIB_IPFORWARD_TABLE2* routes = nullptr;
    ASSERT_EQ(::GetIpForwardTable2(AF_INET, &routes), static_cast<DWORD>(NO_ERROR));
    // If 64 KiB is too small, the call returns a buffer-overflow code instead of NO_ERROR and the
    // assertion stops the test.
    ULONG size = 64 * 1024;
    std::vector<unsigned char> buffer(size);
    ASSERT_EQ(::GetAdaptersAddresses(AF_INET, 0, nullptr,
                                     reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size),
              static_cast<ULONG>(NO_ERROR));
    int defaults = 0;
    for (ULONG i = 0; i < routes->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = routes->Table[i];
        // Only default routes (prefix length 0) with a nonzero next hop are checked; a zero next
        // hop names no gateway.
        if (row.DestinationPrefix.PrefixLength != 0 || row.NextHop.Ipv4.sin_addr.s_addr == 0) {
            continue;
        }
        // Finds the system adapter with the route's interface index, whose adapter name is what
        // ties it to the wrapper's list.
        for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
             a = a->Next) {
            if (a->IfIndex == row.InterfaceIndex) {
                const auto adapter = std::find_if(
                    adapters.begin(), adapters.end(), [&](const NetworkAdapter& candidate) {
                        return candidate.name == std::string("\\Device\\NPF_") + a->AdapterName;
                    });
                ASSERT_NE(adapter, adapters.end());
                // An adapter that carries a default route must report a gateway.
                EXPECT_NE(adapter->gateway, 0u);
                ++defaults;
            }
        }
    }
    ::FreeMibTable(routes);
    // The count is printed because a system with no default route passes without any gateway being
    // checked.
    std::printf("%d IPv4 default route(s) checked\n", defaults);

    // The local address list has the same adapters and no gateways.
    std::vector<NetworkAdapter> local;
    ASSERT_TRUE(CreateIpHelperAdapters()->ListLocalAddresses(local, error));
    // The two listings are compared index by index, so they must come out in the same order.
    ASSERT_EQ(local.size(), adapters.size());
    for (std::size_t i = 0; i < local.size(); ++i) {
        EXPECT_EQ(local[i].name, adapters[i].name);
        // Every gateway is 0 in this listing, unlike the full one.
        EXPECT_EQ(local[i].gateway, 0u);
        EXPECT_EQ(local[i].addresses.size(), adapters[i].addresses.size());
    }
}

// Open comes before any wait. Wake is called before the wait starts, so the wake must be
// remembered until the next WaitForChange, which then returns false at once.
TEST(WindowsNetwork, TheChangeWatchOpensWaitsAndWakes) {
    const auto watch = CreateIpChangeWatch();
    std::wstring error;
    ASSERT_TRUE(watch->Open(error));
    // No change is expected within 20 ms, so the wait returns false.
    EXPECT_FALSE(watch->WaitForChange(20));
    watch->Wake();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(watch->WaitForChange(10000));  // woken, not a change
    // Five seconds, half the 10 s timeout, tells a woken return apart from one that ran to its
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tv::windows_os
