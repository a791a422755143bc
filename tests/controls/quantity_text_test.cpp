/*
 * Checks ReadQuantityText against the program's byte-count and speed texts, and CompareQuantities
 * against exact results. A quantity is digits, then an optional fraction with digits on both sides
 * of the dot, then a unit: Bytes, KB, MB, GB or TB for counts, B/S to TB/S for speeds. Units step
 * by 1000, so 1000.000MB equals 1.000GB, and 0.0005KB is half a byte, which is below 1Bytes.
 */
#include "controls/quantity_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tv {
namespace {

TEST(QuantityTextTest, ReadsOnlyTheProgramsByteAndSpeedTexts) {
    for (const wchar_t* text :
         {L"0Bytes", L"999Bytes", L"1.536KB", L"1000.000MB", L"1.275GB", L"1.000TB", L"0B/S",
          L"999B/S", L"1.000KB/S", L"10.279MB/S", L"1.000GB/S", L"2.000TB/S", L"100B/s", L"5MB/S",
          L"123MB/S", L"9223372.037TB", L"080KB"}) {
        // Leading zeros (080KB), no fraction (5MB/S) and a lower-case s in B/s are all read.
        EXPECT_TRUE(ReadQuantityText(text).has_value()) << text;
    }
    for (const wchar_t* text :
         {L"",     L"Bytes",  L"KB",   L"B/S",     L"128",      L"1.KB",     L".5KB", L"1,536KB",
          L"-5KB", L"+5KB",   L" 5KB", L"5 KB",    L"5KB ",     L"5B",       L"5kb",  L"5KiB",
          L"5KB/", L"5KB/SS", L"5PB",  L"1.2.3KB", L"5Bytes/S", L"10.0.0.1", L"sshd"}) {
        // Signs, spaces, commas, lower-case units, KiB, PB, a bare B without /S and Bytes with /S
        // are all refused.
        EXPECT_FALSE(ReadQuantityText(text).has_value()) << text;
    }
}

TEST(QuantityTextTest, ComparesTheQuantitiesExactly) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    } cases[] = {
        {L"1.275GB", L"17.320MB", 1},
        {L"17.320MB", L"9.812MB", 1},
        {L"9.812MB", L"128Bytes", 1},
        {L"44.531KB/S", L"10.279MB/S", -1},
        {L"25.671KB/S", L"44.531KB/S", -1},
        {L"1000.000MB", L"1.000GB", 0},  // the smaller unit's 1000 is the next unit's 1
        {L"999.999KB", L"1.000MB", -1},
        {L"1KB", L"1000B/S", 0},
        {L"100B/s", L"99B/S", 1},
        {L"0Bytes", L"0.000KB", 0},
        {L"0Bytes", L"1Bytes", -1},
        {L"0.001KB", L"1Bytes", 0},
        {L"0.0005KB", L"1Bytes", -1},
        {L"00012KB", L"12.000KB", 0},
        {L"9223372.037TB", L"9223372.036TB", 1},
        // Beyond what a double holds apart.
        {L"1.0000000000000000001TB", L"1TB", 1},
        {L"99999999999999999999999TB", L"1.000TB", 1},
    };
    for (const auto& c : cases) {
        const auto a = ReadQuantityText(c.a);
        const auto b = ReadQuantityText(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(CompareQuantities(*a, *b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result, so each case also checks the reverse
        // order.
        EXPECT_EQ(CompareQuantities(*b, *a), -c.expected) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace tv
