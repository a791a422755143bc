/*
 * Gives the usage history's texts for the user: a sentence for each HistoryProblem, and the month
 * and recent usage lines. Those lines format their byte counts and pass their labels through the
 * localizer. The month line adds its limit and the share of it used.
 */
#include "history/history_texts.h"

#include "process/byte_format.h"

namespace tv {

const wchar_t* HistoryProblemText(HistoryProblem problem) {
    switch (problem) {
        case HistoryProblem::kNone:
            // No problem, no text; the caller shows nothing.
            return L"";
        case HistoryProblem::kUnavailable:
            return L"Usage history is not available in this build.";
        case HistoryProblem::kMissing:
            return L"No usage history has been recorded yet.";
        case HistoryProblem::kNotADatabase:
            return L"The usage history file is not a database, or is damaged: it is left as it "
                   L"is, and nothing is recorded.";
        case HistoryProblem::kForeign:
            return L"The usage history file belongs to another program: it is left as it is, and "
                   L"nothing is recorded.";
        case HistoryProblem::kNewerSchema:
            return L"The usage history file was made by a newer Tallyvane: it is left as it is, "
                   L"and nothing is recorded.";
        case HistoryProblem::kOlderSchema:
            return L"The usage history file was made by an older Tallyvane: the meter that "
                   L"records brings it up to date.";
        case HistoryProblem::kReadOnly:
            return L"The usage history file cannot be written: nothing is recorded.";
        case HistoryProblem::kBusy:
            return L"Another program holds the usage history file locked: recording waits "
                   L"until it is free.";
        case HistoryProblem::kFull:
            return L"The disk is full: the usage history waits for room.";
        case HistoryProblem::kFailed:
            return L"The usage history cannot be recorded.";
    }
    // Reached only for a value outside the enumerators.
    return L"";
}

// Zero when limit is 0, which MonthUseText never reaches since it checks for a limit first.
std::uint64_t PercentOfLimit(std::uint64_t used, std::uint64_t limit) {
    if (limit == 0) {
        return 0;
    }
    // Without overflow for any byte count.
    return used / limit * 100 + (used % limit) * 100 / limit;
}

std::wstring MonthUseText(const Localizer& localizer, std::uint64_t used, std::uint64_t limit) {
    std::wstring text =
        localizer.Localize(kThisMonthText) + L": " + FormatBytes(static_cast<std::int64_t>(used));
    // With no limit only the used bytes are shown; a limit adds it and the percentage after a
    // slash.
    if (limit > 0) {
        text += L" / " + FormatBytes(static_cast<std::int64_t>(limit)) + L" (" +
                std::to_wstring(PercentOfLimit(used, limit)) + L"%)";
    }
    return text;
}

std::wstring RecentUseText(const Localizer& localizer, std::uint64_t today, std::uint64_t week) {
    return localizer.Localize(L"Today") + L": " + FormatBytes(static_cast<std::int64_t>(today)) +
           L"   " + localizer.Localize(L"This week") + L": " +
           FormatBytes(static_cast<std::int64_t>(week));
}

}  // namespace tv
