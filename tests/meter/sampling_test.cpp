/*
 * Checks the speed-meter helpers. Byte totals read at two ticks become bytes per second, and each
 * speed becomes meter text, a whole-number graph sample, and a graph scale with its label.
 * SpeedSampler chains readings, each one measured from the last. Most tests call free functions
 * with fixed numbers; the last drives one sampler, whose base carries from one Sample call to the
 * next.
 */
#include "meter/sampling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tv {
namespace {

// Arguments are previous total, current total, previous tick and current tick. The result is bytes
// per 1000 ticks, so 1500 bytes over 1000 ticks gives 1500.
TEST(Sampling, SpeedFromTotals) {
    EXPECT_FLOAT_EQ(SpeedFromTotals(0, 1500, 1000, 2000), 1500.0f);
    EXPECT_FLOAT_EQ(SpeedFromTotals(100, 1100, 0, 2000), 500.0f);
    // The tick count wraps at 2^32 without harm.
    EXPECT_FLOAT_EQ(SpeedFromTotals(0, 3000, 0xFFFFFE0Cu, 1000), 2000.0f);
    // Two readings at the same tick: no time has passed, no speed.
    EXPECT_EQ(SpeedFromTotals(0, 3000, 5000, 5000), 0.0f);
    // More than 2 GiB in one tick stays positive (the full 64-bit difference).
    const std::uint64_t base = 0xFFFFFFF0ull;
    // The start lies just below 2^32, so the end total crosses into the upper 32 bits, and only
    // the full 64-bit difference of 3e9 over 1000 ticks gives 3e9.
    EXPECT_FLOAT_EQ(SpeedFromTotals(base, base + 3000000000ull, 0, 1000), 3.0e9f);
    EXPECT_FLOAT_EQ(SpeedFromTotals(1ull << 40, (1ull << 40) + 5000000000ull, 0, 2000), 2.5e9f);
}

// Below 1000 the text is rounded whole bytes, so 999.6 shows as 1000B/S without moving to KB. From
// 1000 up it is KB with three decimals, and MB from one million, e.g. 123456789 gives 123.457MB/S.
TEST(Sampling, SpeedTexts) {
    const struct {
        float speed;
        const wchar_t* text;
    } cases[] = {
        {0.0f, L"0B/S"},
        {999.0f, L"999B/S"},
        {999.6f, L"1000B/S"},
        {1000.0f, L"1.000KB/S"},
        {1500.0f, L"1.500KB/S"},
        {5000.0f, L"5.000KB/S"},
        {999999.0f, L"999.999KB/S"},
        {1000000.0f, L"1.000MB/S"},
        {2500000.0f, L"2.500MB/S"},
        {123456789.0f, L"123.457MB/S"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeterSpeedText(c.speed), c.text) << c.speed;
    }
}

// The default Localizer gives the English labels and the Chinese one swaps only the labels; both
// speed texts pass through unchanged, joined by a newline.
TEST(Sampling, Tooltip) {
    EXPECT_EQ(SpeedTooltip(Localizer(), L"2.000KB/S", L"512B/S"),
              L"Down speed:2.000KB/S\nUp speed:512B/S");
    EXPECT_EQ(SpeedTooltip(Localizer(DisplayLanguage::kChinese), L"2.000KB/S", L"512B/S"),
              L"下载速率:2.000KB/S\n上载速率:512B/S");
}

// The conversion truncates toward zero rather than rounding, and a speed past the int32 range
// clamps to its maximum.
TEST(Sampling, GraphSampleTruncatesAndStaysInRange) {
    EXPECT_EQ(GraphSample(1499.9f), 1499);
    EXPECT_EQ(GraphSample(0.4f), 0);
    EXPECT_EQ(GraphSample(3.0e9f), std::numeric_limits<std::int32_t>::max());
}

// Each peak goes in as the download speed, with upload 0 and stored scale 10. The scale is the
// smallest rung at or above the peak. Past the 50MB/S rung the scale is the peak itself, labelled
// in whole MB with the fraction dropped.
TEST(Sampling, ScaleLadderAtEveryBoundary) {
    // For each rung: the largest value it takes, and the first it does not.
    const struct {
        std::int32_t peak;
        std::int32_t scale;
        const wchar_t* label;
    } cases[] = {
        {0, 10, L"10B/S"},  // quiet line from a stored scale of 10
        {10, 10, L"10B/S"},
        {11, 20, L"20B/S"},
        {20, 20, L"20B/S"},
        {21, 40, L"40B/S"},
        {40, 40, L"40B/S"},
        {41, 80, L"80B/S"},
        {80, 80, L"80B/S"},
        {81, 100, L"100B/s"},
        {100, 100, L"100B/s"},
        {101, 200, L"200B/S"},
        {200, 200, L"200B/S"},
        {201, 400, L"400B/S"},
        {400, 400, L"400B/S"},
        {401, 800, L"800B/S"},
        {800, 800, L"800B/S"},
        {801, 1000, L"1KB/S"},
        {1000, 1000, L"1KB/S"},
        {1001, 2000, L"2KB/S"},
        {2000, 2000, L"2KB/S"},
        {2001, 4000, L"4KB/S"},
        {4000, 4000, L"4KB/S"},
        {4001, 5000, L"5KB/S"},
        {5000, 5000, L"5KB/S"},
        {5001, 10000, L"10KB/S"},
        {10000, 10000, L"10KB/S"},
        {10001, 20000, L"20KB/S"},
        {20000, 20000, L"20KB/S"},
        {20001, 50000, L"50KB/S"},
        {50000, 50000, L"50KB/S"},
        {50001, 100000, L"100KB/S"},
        {100000, 100000, L"100KB/S"},
        {100001, 200000, L"200KB/S"},
        {200000, 200000, L"200KB/S"},
        {200001, 500000, L"500KB/S"},
        {500000, 500000, L"500KB/S"},
        {500001, 1000000, L"1MB/S"},
        {1000000, 1000000, L"1MB/S"},
        {1000001, 2000000, L"2MB/S"},
        {2000000, 2000000, L"2MB/S"},
        {2000001, 5000000, L"5MB/S"},
        {5000000, 5000000, L"5MB/S"},
        {5000001, 10000000, L"10MB/S"},
        {10000000, 10000000, L"10MB/S"},
        {10000001, 20000000, L"20MB/S"},
        {20000000, 20000000, L"20MB/S"},
        {20000001, 50000000, L"50MB/S"},
        {50000000, 50000000, L"50MB/S"},
        {50000001, 50000001, L"50MB/S"},
        {123456789, 123456789, L"123MB/S"},
    };
    for (const auto& c : cases) {
        const GraphScale g = ScaleForSpeeds(10, c.peak, 0);
        EXPECT_EQ(g.scale, c.scale) << c.peak;
        EXPECT_EQ(g.label, c.label) << c.peak;
    }
}

TEST(Sampling, ScaleStartsFromTheStoredScale) {
    // A stored scale of 0 counts as 10; one between 1 and 10 stays as it is.
    EXPECT_EQ(ScaleForSpeeds(0, 0, 0).scale, 10);
    const GraphScale small = ScaleForSpeeds(3, 2, 1);
    EXPECT_EQ(small.scale, 3);
    EXPECT_EQ(small.label, L"3B/S");
    // Either direction raises it.
    EXPECT_EQ(ScaleForSpeeds(10, 1500, 300).label, L"2KB/S");
    EXPECT_EQ(ScaleForSpeeds(10, 4500, 0).label, L"5KB/S");
    EXPECT_EQ(ScaleForSpeeds(10, 0, 4500).label, L"5KB/S");
    // A stored scale that is not on the ladder is lifted to the next rung even with no traffic:
    // 80000 becomes 100KB/S.
    EXPECT_EQ(ScaleForSpeeds(80000, 0, 0).label, L"100KB/S");
}

// The first Sample measures 1000 bytes over ticks 0 to 100000, giving 10 a second. The second adds
// 1500 down and 2000000 up in 1000 ticks, then keeps tick 101000 and down total 2500 as the next
// base.
TEST(Sampling, SamplerMeasuresEachTickFromThePrevious) {
    SpeedSampler sampler;
    // The first tick measures from totals 0 at tick 0.
    SpeedSample s = sampler.Sample(1000, 0, 100000);
    EXPECT_FLOAT_EQ(s.downSpeed, 10.0f);
    s = sampler.Sample(1000 + 1500, 2000000, 101000);
    EXPECT_FLOAT_EQ(s.downSpeed, 1500.0f);
    EXPECT_EQ(s.downText, L"1.500KB/S");
    EXPECT_EQ(s.upText, L"2.000MB/S");
    EXPECT_EQ(s.downSample, 1500);
    EXPECT_EQ(s.upSample, 2000000);
    EXPECT_EQ(sampler.PreviousTick(), 101000u);
    EXPECT_EQ(sampler.PreviousDownTotal(), 2500u);
}

}  // namespace
}  // namespace tv
