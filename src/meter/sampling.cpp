/*
 * Turns two readings of the download and upload byte totals into speeds, their texts and clamped
 * graph samples, and picks a graph scale from a fixed ladder. SpeedSampler::Sample chains the
 * first three functions and carries the totals and tick forward, so each call measures against the
 * one before; ScaleForSpeeds is left to the caller, fed with those samples.
 */
#include "meter/sampling.h"

#include <cmath>
#include <limits>

#include "base/number_text.h"
#include "base/wide_text.h"

namespace tv {

float SpeedFromTotals(std::uint64_t previousTotal, std::uint64_t currentTotal,
                      std::uint32_t previousTick, std::uint32_t currentTick) {
    // Unsigned subtraction wraps: previous tick 4294967000 and current 200 give t = 496 ms, not a
    // huge gap.
    const std::uint32_t t = currentTick - previousTick;
    if (t == 0) {
        return 0.0f;
    }
    const auto d = static_cast<std::int64_t>(currentTotal - previousTotal);
    // For example, 1500 bytes over those 496 ms gives about 3024.19 bytes per second.
    return static_cast<float>(static_cast<double>(d) * 1000.0 / static_cast<double>(t));
}

std::wstring MeterSpeedText(float s) {
    // A negative speed, from a total that went backwards, also takes this branch.
    if (s < 1000.0f) {
        return FixedText(static_cast<double>(s), 0) + L"B/S";
    }
    if (s < 1000000.0f) {
        return FixedText(static_cast<double>(s / 1000.0f), 3) + L"KB/S";
    }
    return FixedText(static_cast<double>(s / 1000000.0f), 3) + L"MB/S";
}

std::wstring SpeedTooltip(const Localizer& localizer, const std::wstring& downText,
                          const std::wstring& upText) {
    return localizer.Localize(L"Down speed") + L":" + downText + L"\n" +
           localizer.Localize(L"Up speed") + L":" + upText;
}

std::int32_t GraphSample(float s) {
    constexpr float kMax = 2147483520.0f;  // the largest float below 2^31
    if (std::isnan(s)) {
        return 0;
    }
    // Clamping before the cast matters: converting a float outside the int32 range, infinity
    // included, is undefined behaviour.
    if (s >= kMax) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (s <= -kMax) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(s);
}

namespace {

struct Rung {
    std::int32_t upTo;
    const wchar_t* label;  // null: "%dB/S" of the rung
};

// Sorted ascending, so the first rung at or above the scale is the smallest that fits.
constexpr Rung kLadder[] = {
    {20, nullptr},         {40, nullptr},         {80, nullptr},         {100, L"100B/s"},
    {200, L"200B/S"},      {400, L"400B/S"},      {800, L"800B/S"},      {1000, L"1KB/S"},
    {2000, L"2KB/S"},      {4000, L"4KB/S"},      {5000, L"5KB/S"},      {10000, L"10KB/S"},
    {20000, L"20KB/S"},    {50000, L"50KB/S"},    {100000, L"100KB/S"},  {200000, L"200KB/S"},
    {500000, L"500KB/S"},  {1000000, L"1MB/S"},   {2000000, L"2MB/S"},   {5000000, L"5MB/S"},
    {10000000, L"10MB/S"}, {20000000, L"20MB/S"}, {50000000, L"50MB/S"},
};

}  // namespace

GraphScale ScaleForSpeeds(std::int32_t storedScale, std::int32_t downSample,
                          std::int32_t upSample) {
    // g starts at the stored scale and only rises, so the scale never shrinks unless the caller
    // passes a smaller stored one.
    std::int32_t g = storedScale == 0 ? 10 : storedScale;
    if (downSample > g) {
        g = downSample;
    }
    if (upSample > g) {
        g = upSample;
    }
    GraphScale result;
    if (g <= 10) {
        result.scale = g;
        result.label = FormatWide(L"%dB/S", g);
        return result;
    }
    // Example: stored 0, down 1500, up 300 makes g 1500; the first rung at or above it is 2000,
    // labelled "2KB/S".
    for (const Rung& rung : kLadder) {
        if (g <= rung.upTo) {
            result.scale = rung.upTo;
            result.label = rung.label ? std::wstring(rung.label) : FormatWide(L"%dB/S", rung.upTo);
            return result;
        }
    }
    result.scale = g;
    // Integer division: a scale of 73000000 is labelled "73MB/S".
    result.label = FormatWide(L"%dMB/S", g / 1000000);
    return result;
}

SpeedSample SpeedSampler::Sample(std::uint64_t downTotal, std::uint64_t upTotal,
                                 std::uint32_t tick) {
    SpeedSample s;
    // Both speeds are measured against the previous values before they are overwritten below; in
    // the other order every speed would be 0.
    s.downSpeed = SpeedFromTotals(previousDown_, downTotal, previousTick_, tick);
    s.upSpeed = SpeedFromTotals(previousUp_, upTotal, previousTick_, tick);
    s.downText = MeterSpeedText(s.downSpeed);
    s.upText = MeterSpeedText(s.upSpeed);
    s.downSample = GraphSample(s.downSpeed);
    s.upSample = GraphSample(s.upSpeed);
    previousDown_ = downTotal;
    previousUp_ = upTotal;
    previousTick_ = tick;
    return s;
}

}  // namespace tv
