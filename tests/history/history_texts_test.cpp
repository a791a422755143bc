/*
 * Checks that each history text the user sees has a Chinese rendering that differs from the
 * English, and that the month's use is written against the plan's limit in both languages.
 */
#include "history/history_texts.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(HistoryTexts, EveryTextTheUserSeesHasItsChineseText) {
    const Localizer chinese(DisplayLanguage::kChinese);
    std::vector<std::wstring> texts = {kUsageHistoryText,
                                       kThisMonthText,
                                       kOtherMeterRecordsText,
                                       kRecordingOffText,
                                       kRecordingAgainText,
                                       kReached80Text,
                                       kReached100Text,
                                       L"Today",
                                       L"This week",
                                       L"Date",
                                       L"Hour",
                                       L"Month",
                                       L"Downloaded",
                                       L"Uploaded",
                                       L"Total",
                                       L"Limit",
                                       L"Executables",
                                       L"Whole month"};
    // Steps through the problems as integers from kUnavailable to kFailed inclusive, so only
    // values in that range are checked.
    for (int p = static_cast<int>(HistoryProblem::kUnavailable);
         p <= static_cast<int>(HistoryProblem::kFailed); ++p) {
        texts.push_back(HistoryProblemText(static_cast<HistoryProblem>(p)));
    }
    for (const std::wstring& text : texts) {
        EXPECT_FALSE(text.empty());
        // The wide text is narrowed one character at a time, which only keeps the failure message
        // readable for plain ASCII texts.
        EXPECT_NE(chinese.Localize(text), text) << std::string(text.begin(), text.end());
    }
}

TEST(HistoryTexts, TheMonthsUseAgainstTheLimit) {
    const Localizer english;
    // 8123456789 of 10000000000 is 81.23% and is shown as 81%. Sizes step by 1000, so 1000 bytes
    // shows as 1.000KB.
    EXPECT_EQ(MonthUseText(english, 8123456789, 10000000000),
              L"This month: 8.123GB / 10.000GB (81%)");
    // Use over the limit is not capped: 12 of 10 GB shows 120%.
    EXPECT_EQ(MonthUseText(english, 12000000000, 10000000000),
              L"This month: 12.000GB / 10.000GB (120%)");
    // A limit of 0 shows only the use, with no slash and no percent.
    EXPECT_EQ(MonthUseText(english, 999, 0), L"This month: 999Bytes");
    // 5 of 1000 bytes is 0.5% and is shown as 0%.
    EXPECT_EQ(MonthUseText(Localizer(DisplayLanguage::kChinese), 5, 1000),
              L"本月: 5Bytes / 1.000KB (0%)");
}

}  // namespace
}  // namespace tv
