/*
 * Checks parsing of the metrics listen address. A numeric IPv4 host, or a bracketed IPv6 host,
 * takes a port from 0 to 65535, and a port given alone binds loopback.
 */
#include "metrics/listen_address.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(ListenAddressTest, ReadsNumericAddressesWithAPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        bool ipv6;
        std::uint16_t port;
        const char* written = nullptr;  // as written back, when not as given
    };
    const Case cases[] = {
        {"127.0.0.1:9890", true, "127.0.0.1", false, 9890},
        {"0.0.0.0:0", true, "0.0.0.0", false, 0},
        {"[::1]:9890", true, "::1", true, 9890},
        {"[2001:db8::2]:65535", true, "2001:db8::2", true, 65535},
        {"127.0.0.1", false, "", false, 0},        // no port
        {"127.0.0.1:", false, "", false, 0},       // empty port
        {"127.0.0.1:65536", false, "", false, 0},  // port too large
        {"127.0.0.1:98x", false, "", false, 0},
        {"localhost:9890", false, "", false, 0},  // names are not looked up
        {"256.0.0.1:9890", false, "", false, 0},
        {"1.2.3:9890", false, "", false, 0},
        {"1.2.3.4.5:9890", false, "", false, 0},
        {"::1:9890", false, "", false, 0},  // IPv6 needs its brackets
        {"[::g]:9890", false, "", false, 0},
        {"9890", true, "127.0.0.1", false, 9890, "127.0.0.1:9890"},  // a port alone: loopback
        {":9890", true, "127.0.0.1", false, 9890, "127.0.0.1:9890"},
        {":", false, "", false, 0},
        {"", false, "", false, 0},
        {"99999", false, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const auto address = ParseListenAddress(c.text, problem);
        ASSERT_EQ(address.has_value(), c.ok) << problem;
        if (c.ok) {
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->ipv6, c.ipv6);
            EXPECT_EQ(address->port, c.port);
            EXPECT_EQ(address->Text(), c.written != nullptr ? c.written : c.text);
        } else {
            // Every rejection quotes its input in the problem text; for the empty input this check
            // passes whatever the text says.
            EXPECT_NE(problem.find(c.text), std::string::npos) << problem;
        }
    }
}

}  // namespace
}  // namespace tv
