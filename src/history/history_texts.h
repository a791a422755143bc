// The usage history's texts for the user: English keys of the localizer.
#pragma once

#include <cstdint>
#include <string>

#include "base/localize.h"
#include "history/history_store.h"

namespace tv {

inline constexpr const wchar_t* kUsageHistoryText = L"Usage history";
inline constexpr const wchar_t* kThisMonthText = L"This month";
inline constexpr const wchar_t* kOtherMeterRecordsText =
    L"Another Tallyvane meter records the usage history; this one does not.";
inline constexpr const wchar_t* kRecordingOffText =
    L"The usage history is not recorded (Record=0 in config.ini).";
inline constexpr const wchar_t* kRecordingAgainText = L"The usage history is recorded again.";
inline constexpr const wchar_t* kReached80Text =
    L"This month's Internet use has reached 80% of the limit:";
inline constexpr const wchar_t* kReached100Text =
    L"This month's Internet use has reached the limit:";

// Why the history is not recorded (or read), as a key of the localizer.
const wchar_t* HistoryProblemText(HistoryProblem problem);

// "This month: 1.234GB / 10.000GB (12%)", the month's use against the plan's
// limit; without a limit, "This month: 1.234GB".
std::wstring MonthUseText(const Localizer& localizer, std::uint64_t used, std::uint64_t limit);
// "Today: 1.234GB   This week: 5.678GB".
std::wstring RecentUseText(const Localizer& localizer, std::uint64_t today, std::uint64_t week);
// How much of the limit is used, in whole percent (rounded down); 0 without a limit.
std::uint64_t PercentOfLimit(std::uint64_t used, std::uint64_t limit);

}  // namespace tv
