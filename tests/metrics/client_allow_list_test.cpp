/*
 * Checks how a comma-separated allow list of client addresses and prefixes is parsed and matched.
 * Also checks how RefusedClients limits log lines for refused connections while counting each one.
 * Parsing yields no list and a problem text on bad input. Matching takes every client as an IPv6
 * address, with IPv4 clients in mapped form.
 */
#include "metrics/client_allow_list.h"

#include <gtest/gtest.h>

#include "base/ipv4_text.h"
#include "base/wide_text.h"
#include "metrics/refused_clients.h"

namespace tv {
namespace {

// A client's address as the endpoint hands it over: IPv4 mapped into IPv6.
Ipv6Address Client(const char* text) {
    // IPv4 text is tried first and mapped. Anything else must parse as IPv6; a failure is
    // recorded, and a default address keeps the case running.
    if (const auto ipv4 = ParseIPv4(FromUtf8(text))) {
        return Ipv4MappedAddress(*ipv4);
    }
    const auto address = ParseIPv6(FromUtf8(text));
    EXPECT_TRUE(address.has_value()) << text;
    return address.value_or(Ipv6Address{});
}

TEST(ClientAllowListTest, ReadsAddressesAndPrefixesOfBothFamilies) {
    const struct {
        const char* list;
        const char* problem;  // nullptr: accepted
    } cases[] = {
        {"", nullptr},
        {"  ", nullptr},
        {"192.0.2.10", nullptr},
        {"192.0.2.0/24, 2001:db8::/32 ,::1", nullptr},
        {"0.0.0.0/0", nullptr},
        {"::/0", nullptr},
        {"192.0.2.10/32,2001:db8::1/128", nullptr},
        {"lab-pc-01", "\"lab-pc-01\" is no numeric address"},  // names are not looked up
        {"192.0.2.256", "\"192.0.2.256\" is no numeric address"},
        {"[::1]", "\"[::1]\" is no numeric address"},
        {"192.0.2.0/33", "\"192.0.2.0/33\" has no prefix length from 0 to 32"},
        {"2001:db8::/129", "\"2001:db8::/129\" has no prefix length from 0 to 128"},
        {"192.0.2.0/", "has no prefix length"},
        {"192.0.2.0/-1", "has no prefix length"},
        {"192.0.2.0/2x", "has no prefix length"},
        {"192.0.2.10,,192.0.2.11", "has an empty entry"},
        {"192.0.2.10,", "has an empty entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        std::string problem;
        const std::optional<ClientAllowList> list = ParseClientAllowList(c.list, problem);
        // A list comes back exactly when the case expects no problem. For a bad list, the expected
        // phrase must appear in the problem text, which quotes the offending entry.
        EXPECT_EQ(list.has_value(), c.problem == nullptr) << problem;
        if (c.problem != nullptr) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

TEST(ClientAllowListTest, LetsInOnlyTheClientsItLists) {
    const struct {
        const char* list;
        const char* client;
        bool allowed;
    } cases[] = {
        {"", "203.0.113.9", true},  // an empty list: everyone
        {"", "2001:db8::9", true},
        {"192.0.2.10", "192.0.2.10", true},
        {"192.0.2.10", "192.0.2.11", false},
        {"192.0.2.0/24", "192.0.2.255", true},
        {"192.0.2.0/24", "192.0.3.0", false},
        {"192.0.2.77/24", "192.0.2.1", true},  // bits past the length are ignored
        {"198.51.100.0/23", "198.51.101.7", true},
        {"198.51.100.0/23", "198.51.102.7", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::9", false},  // every IPv4 client, no IPv6 one
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::/32", "192.0.2.10", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"127.0.0.1", "::1", false},
        // An IPv4 client on a dual-stack socket matches its IPv4 entry.
        {"192.0.2.10", "::ffff:192.0.2.10", true},
        {"203.0.113.0/24, 2001:db8::/32, 192.0.2.10", "192.0.2.10", true},
        {"203.0.113.0/24, 2001:db8::/32, 192.0.2.10", "192.0.2.11", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.client);
        std::string problem;
        const std::optional<ClientAllowList> list = ParseClientAllowList(c.list, problem);
        ASSERT_TRUE(list) << problem;
        EXPECT_EQ(list->Allows(Client(c.client)), c.allowed);
    }
}

// A flood of refused connections leaves one line a minute in the log, and
// every refusal is counted.
TEST(RefusedClientsTest, NotesTheFirstAtOnceThenAtMostOneLineAMinute) {
    RefusedClients refused;
    const RefusedClients::Clock::time_point start{};
    using std::chrono::seconds;
    const auto first = refused.Refuse("192.0.2.7", start);
    ASSERT_TRUE(first);
    EXPECT_NE(first->find("refused a connection from 192.0.2.7"), std::string::npos) << *first;
    EXPECT_EQ(first->find("more"), std::string::npos) << *first;
    // 1000 refusals at 59 ms steps end at 59 s, still inside the first minute, so none returns a
    // line.
    for (int i = 1; i <= 1000; ++i) {
        EXPECT_FALSE(refused.Refuse("192.0.2.8", start + std::chrono::milliseconds(59 * i)));
    }
    const auto next = refused.Refuse("192.0.2.9", start + seconds(60));
    ASSERT_TRUE(next);
    EXPECT_NE(next->find("from 192.0.2.9"), std::string::npos) << *next;
    // The line at 60 s names its own client and reports the 1000 held back since the last line.
    // The minute restarts from 60 s, so 119 s is silent and 120 s logs.
    EXPECT_NE(next->find("1000 more were refused"), std::string::npos) << *next;
    EXPECT_FALSE(refused.Refuse("192.0.2.9", start + seconds(119)));
    EXPECT_TRUE(refused.Refuse("192.0.2.9", start + seconds(120)));
    // One first refusal, 1000 quiet ones and three later ones make 1004.
    EXPECT_EQ(refused.Total(), 1004u);
}

}  // namespace
}  // namespace tv
