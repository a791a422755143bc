// What the usage history window shows of a plan month, read in one go on the
// keeper's thread and handed to the window as a value: the months there are
// to choose from, the chosen month's days, and the executables of the month
// or of one of its days.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/localize.h"
#include "history/history_query.h"

namespace tv {

struct HistoryMonthView {
    std::vector<HistoryDate> months;  // plan months from the current one back to the earliest kept
    HistoryDate month{};              // the month shown
    std::vector<HistoryBytes> days;   // its days' bytes, from its first day
    std::optional<HistoryDate> day;   // the day the executables are of; none: the whole month
    std::vector<ExecutableUsage> executables;  // most first
    HistoryError error;                        // why nothing could be read
};

// Reads the view of month (and of day, when given) through query (null, with
// error, when the history cannot be read). currentMonth is the plan month of
// today; startDay the day plan months begin on.
HistoryMonthView ReadMonthView(HistoryQuery* query, const HistoryError& error, HistoryDate month,
                               std::optional<HistoryDate> day, HistoryDate currentMonth,
                               int startDay);

// The executables' list: its headings (English keys) and a row's texts, the
// traffic without an owner under its localised name.
inline constexpr std::array<const wchar_t*, 4> kHistoryExecutableHeadingKeys = {
    L"Name", L"Downloaded", L"Uploaded", L"Total"};
std::vector<std::wstring> HistoryExecutableTexts(const ExecutableUsage& executable,
                                                 const Localizer& localizer);

}  // namespace tv
