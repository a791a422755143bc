/*
 * Builds the usage history window's view of one plan month in one call, asking the HistoryQuery in
 * turn for the earliest kept date, the month's days and the executables of the month or of one
 * day. Each read runs only while the error so far is ok, so the view carries the first failure and
 * whatever was read before it. A second function turns one executable's usage into the four cells
 * of a list row.
 */
#include "history/history_month_view.h"

#include "base/wide_text.h"
#include "meter/meter_snapshot.h"
#include "process/byte_format.h"

namespace tv {

HistoryMonthView ReadMonthView(HistoryQuery* query, const HistoryError& error, HistoryDate month,
                               std::optional<HistoryDate> day, HistoryDate currentMonth,
                               int startDay) {
    HistoryMonthView view;
    view.month = month;
    view.day = day;
    // Seeded with the current month so the chooser still has one entry when there is no query or
    // no earliest date.
    view.months.push_back(currentMonth);
    const HistoryDate end = NextPlanMonthStart(month, startDay);
    // One zero row per day up to the next plan month's start, laid out before any reading, so a
    // failed read still leaves a full-length list.
    for (HistoryDate d = month; DayNumber(d) < DayNumber(end); d = AddDays(d, 1)) {
        view.days.emplace_back();
    }
    if (query == nullptr) {
        view.error = error;
        return view;
    }
    std::optional<HistoryDate> earliest;
    view.error = query->EarliestDate(earliest);
    if (view.error.ok() && earliest) {
        const std::int64_t first = DayNumber(PlanMonthStart(*earliest, startDay));
        view.months.clear();
        // Walks back from the current month while a month starts on or after the earliest month's
        // start; a history whose earliest bytes lie after currentMonth yields none.
        for (HistoryDate m = currentMonth; DayNumber(m) >= first;) {
            view.months.push_back(m);
            // The month before: a day earlier, then its plan month's start.
            m = PlanMonthStart(AddDays(m, -1), startDay);
        }
        if (view.months.empty()) {
            view.months.push_back(currentMonth);  // kept bytes only in the future
        }
    }
    std::vector<UsagePeriod> days;
    if (view.error.ok()) {
        view.error = query->Days(month, end, days);
    }
    // Bounded by both sizes, so a shorter or empty read never indexes past either list.
    for (std::size_t i = 0; i < days.size() && i < view.days.size(); ++i) {
        view.days[i] = days[i].bytes.Both();
    }
    if (view.error.ok()) {
        view.error = day ? query->Executables(*day, AddDays(*day, 1), view.executables)
                         : query->Executables(month, end, view.executables);
    }
    return view;
}

std::vector<std::wstring> HistoryExecutableTexts(const ExecutableUsage& executable,
                                                 const Localizer& localizer) {
    std::wstring name = FromUtf8(executable.name);
    if (name == kUnattributedName) {
        name = localizer.Localize(name);
    }
    auto bytes = [](std::uint64_t value) { return FormatBytes(static_cast<std::int64_t>(value)); };
    return {name, bytes(executable.bytes.down), bytes(executable.bytes.up),
            bytes(executable.bytes.Total())};
}

}  // namespace tv
