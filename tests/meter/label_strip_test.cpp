// Widening the meter's label strip for the fonts at hand.
#include "meter/label_strip.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tv {
namespace {

TEST(LabelStrip, WiderTextsPushWhatFollowsRightAndKeepTheGaps) {
    // The strip's template order: swatch, caption, speed, swatch, caption, speed.
    std::vector<StripControl> strip = {
        {1003, 285, 77, 90},  // given out of order: sorted by position
        {1004, 5, 12, 0},    {1006, 20, 70, 80},  {1002, 100, 58, 58},
        {1005, 207, 12, 0},  {1035, 224, 57, 50},
    };
    EXPECT_EQ(FitLabelStrip(strip), 10 + 13);
    const std::vector<StripControl> expected = {
        {1004, 5, 12, 0},   {1006, 20, 80, 80},  {1002, 110, 58, 58},
        {1005, 217, 12, 0}, {1035, 234, 57, 50}, {1003, 295, 90, 90},
    };
    ASSERT_EQ(strip.size(), expected.size());
    for (std::size_t i = 0; i < strip.size(); ++i) {
        SCOPED_TRACE(strip[i].id);
        EXPECT_EQ(strip[i].id, expected[i].id);
        EXPECT_EQ(strip[i].left, expected[i].left);
        EXPECT_EQ(strip[i].width, expected[i].width);
    }
}

TEST(LabelStrip, TheSpeedTextsToMeasureCoverTheLongestAndEveryDigit) {
    const std::vector<std::wstring> texts = WidestSpeedTexts();
    for (const wchar_t* text : {L"999.999MB/S", L"888.888KB/S", L"111.111MB/S", L"1000B/S"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
}

}  // namespace
}  // namespace tv
