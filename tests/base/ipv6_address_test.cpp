#include "base/ipv6_address.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <string>

namespace tv {
namespace {

Ipv6Address FromSystem(const char* text) {
    Ipv6Address a{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, a.data()), 1) << text;
    return a;
}

// The short forms of RFC 5952 (section 4 and its examples), each checked
// against the system's own reading of the text.
TEST(Ipv6Text, ShortFormOfRfc5952) {
    const struct {
        const char* written;
        const wchar_t* shortForm;
    } cases[] = {
        {"2001:0db8:0000:0000:0000:0000:0002:0001", L"2001:db8::2:1"},
        {"2001:db8:0:0:1:0:0:1", L"2001:db8::1:0:0:1"},     // the first of equal runs
        {"2001:db8:0:1:1:1:1:1", L"2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {"2001:0:0:1:0:0:0:1", L"2001:0:0:1::1"},           // the longest run
        {"2001:DB8::AbCd", L"2001:db8::abcd"},              // lower case
        {"0:0:0:0:0:0:0:0", L"::"},
        {"::1", L"::1"},
        {"fe80::", L"fe80::"},
        {"::ffff:198.51.100.2", L"::ffff:198.51.100.2"},  // IPv4-mapped
        {"::ffff:0:0", L"::ffff:0.0.0.0"},
        {"1:2:3:4:5:6:7:8", L"1:2:3:4:5:6:7:8"},
    };
    for (const auto& c : cases) {
        const Ipv6Address a = FromSystem(c.written);
        EXPECT_EQ(FormatIPv6(a), c.shortForm) << c.written;
        const auto back = ParseIPv6(c.shortForm);
        ASSERT_TRUE(back.has_value()) << c.written;
        EXPECT_EQ(*back, a) << c.written;
    }
}

TEST(Ipv6Text, MalformedTextsAreRefused) {
    for (const wchar_t* bad :
         {L"", L":", L":::", L"1::2::3", L"1:2:3:4:5:6:7", L"1:2:3:4:5:6:7:8:9", L"12345::",
          L"g::1", L"::ffff:1.2.3", L"::ffff:1.2.3.256", L"::ffff:01.2.3.4", L"1:2:3:4:5:6:7::8:9",
          L"2001:db8::1 "}) {
        EXPECT_FALSE(ParseIPv6(bad).has_value()) << std::wstring(bad).size();
    }
}

TEST(Ipv6Prefixes, PrefixOfClearsTheBitsPastItsLength) {
    const Ipv6Address a = FromSystem("2001:db8:1:80ff::1");
    EXPECT_EQ(FormatIPv6(PrefixOf(a, 57).address), L"2001:db8:1:8080::");  // one bit of 0xff
    EXPECT_EQ(FormatIPv6(PrefixOf(a, 64).address), L"2001:db8:1:80ff::");
    EXPECT_EQ(PrefixOf(a, 200).length, 128);
    EXPECT_TRUE(InPrefix(a, PrefixOf(a, 57)));
    EXPECT_FALSE(InPrefix(FromSystem("2001:db8:1:7fff::1"), PrefixOf(a, 57)));
    EXPECT_TRUE(IsIpv4Mapped(FromSystem("::ffff:203.0.113.5")));
    EXPECT_FALSE(IsIpv4Mapped(FromSystem("::203.0.113.5")));
}

// The addresses that never carry Internet traffic, at the edges of their
// ranges (fe80::/10 ends at febf:...).
TEST(Ipv6Prefixes, NeverInternetAddresses) {
    const struct {
        const char* address;
        bool never;
    } cases[] = {
        {"fe80::1", true}, {"febf:ffff::1", true}, {"fec0::1", false}, {"fe7f::1", false},
        {"ff02::1", true}, {"ff00::", true},       {"::", true},       {"::1", true},
        {"::2", false},    {"2001:db8::1", false}, {"1::", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NeverInternet(FromSystem(c.address)), c.never) << c.address;
    }
}

}  // namespace
}  // namespace tv
