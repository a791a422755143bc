// The meter's sampling rules: speeds from the growth of the byte totals, their
// texts, the tooltip and the graph scale with its label. Pure and portable;
// the meter engine applies them once per tick for every face.
#pragma once

#include <cstdint>
#include <string>

#include "base/localize.h"

namespace tv {

// Bytes per second from two readings of a byte total and the tick counts
// (milliseconds, wrapping at 2^32) at which they were taken:
// (current - previous) * 1000 / (currentTick - previousTick), the byte
// difference taken over the full 64 bits (a total that went backwards gives a
// negative speed), the tick difference wrap-safe, computed in double and
// rounded to float. Two readings at the same tick give 0.
float SpeedFromTotals(std::uint64_t previousTotal, std::uint64_t currentTotal,
                      std::uint32_t previousTick, std::uint32_t currentTick);

// The meter's speed text: below 1000 "%.0fB/S" of s; below 1000000
// "%.3fKB/S" of s/1000; else "%.3fMB/S" of s/1000000 (quotients rounded to
// float first). Examples: 999.6 -> "1000B/S", 1500 -> "1.500KB/S".
std::wstring MeterSpeedText(float bytesPerSecond);

// The tray tooltip: "<Down speed>:<down text>\n<Up speed>:<up text>" with the
// localised captions.
std::wstring SpeedTooltip(const Localizer& localizer, const std::wstring& downText,
                          const std::wstring& upText);

// A speed as the graph holds it: truncated toward zero, and held within the
// 32-bit range (faster than 2^31-1 bytes per second shows as that value).
std::int32_t GraphSample(float bytesPerSecond);

struct GraphScale {
    std::int32_t scale = 10;  // the graph's range is 0..scale
    std::wstring label;       // the graph's top label
};

// The scale of one tick: starts from the stored scale (0 counts as 10), is
// raised to the larger of the two truncated speeds, then rounded up the ladder
// 20, 40, 80, 100, 200, 400, 800, 1000, 2000, 4000, 5000, 10000, 20000, 50000,
// 100000, ..., 50000000 with its labels ("%dB/S" up to 80, "100B/s", "200B/S",
// ..., "1KB/S", ..., "50MB/S"); at most 10 it stays as it is ("%dB/S"); above
// 50000000 it stays too, labelled "%dMB/S" with scale/1000000.
GraphScale ScaleForSpeeds(std::int32_t storedScale, std::int32_t downSample, std::int32_t upSample);

// One tick's results.
struct SpeedSample {
    float downSpeed = 0;  // bytes per second
    float upSpeed = 0;
    std::int32_t downSample = 0;  // GraphSample of the speeds
    std::int32_t upSample = 0;
    std::wstring downText;  // MeterSpeedText
    std::wstring upText;
};

// Keeps the previous totals and tick between ticks. The first sample measures
// from totals 0 at tick 0, as the meter always has.
class SpeedSampler {
  public:
    SpeedSampler() = default;
    // Samples the current totals at the current tick and makes them the
    // previous ones for the next call.
    SpeedSample Sample(std::uint64_t downTotal, std::uint64_t upTotal, std::uint32_t tick);

    std::uint64_t PreviousDownTotal() const { return previousDown_; }
    std::uint64_t PreviousUpTotal() const { return previousUp_; }
    std::uint32_t PreviousTick() const { return previousTick_; }

  private:
    std::uint64_t previousDown_ = 0;
    std::uint64_t previousUp_ = 0;
    std::uint32_t previousTick_ = 0;
};

}  // namespace tv
