/*
 * Checks FormatBytes and FormatSpeed against one table of 64-bit values. The units step by 1000,
 * not 1024. The unit is chosen from the exact value before the three-decimal rounding, so
 * 999999999 becomes 1000.000MB rather than 1.000GB. The last rows pass 32 bits and reach
 * INT64_MAX.
 */
#include "process/byte_format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tv {
namespace {

// One row holds the value and its two expected texts, which differ only in the unit suffix (Bytes
// against B/S at the bottom step).
struct FormatCase {
    std::int64_t value;
    const wchar_t* bytes;
    const wchar_t* speed;
};

TEST(ByteFormat, UnitChosenFromExactValueWithDecimalStepsAndPrintfRounding) {
    const FormatCase cases[] = {
        {0, L"0Bytes", L"0B/S"},
        {999, L"999Bytes", L"999B/S"},
        {1000, L"1.000KB", L"1.000KB/S"},
        {1536, L"1.536KB", L"1.536KB/S"},
        {999999, L"999.999KB", L"999.999KB/S"},
        {1000000, L"1.000MB", L"1.000MB/S"},
        {999999999, L"1000.000MB", L"1000.000MB/S"},  // rounds up, keeps the smaller unit
        {1000000000, L"1.000GB", L"1.000GB/S"},
        {4294967296, L"4.295GB", L"4.295GB/S"},  // beyond 32 bits
        {999999999999, L"1000.000GB", L"1000.000GB/S"},
        {1000000000000, L"1.000TB", L"1.000TB/S"},
        {INT64_MAX, L"9223372.037TB", L"9223372.037TB/S"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatBytes(c.value), c.bytes) << c.value;
        EXPECT_EQ(FormatSpeed(c.value), c.speed) << c.value;
    }
}

TEST(ByteFormat, NegativeValuesKeepTheirFullValue) {
    // Never expected, but a wrong 32-bit cast would print a different number.
    EXPECT_EQ(FormatBytes(-5000000000), L"-5000000000Bytes");
}

}  // namespace
}  // namespace tv
