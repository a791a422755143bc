// --history: the usage history as a table (or JSON), read from the file the
// recording meter keeps; no capture rights needed, and the file is never
// written.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/wide_text.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/text_escape.h"
#include "history/history_query.h"
#include "history/history_texts.h"
#include "meter/meter_snapshot.h"
#include "process/byte_format.h"

namespace tv::cli {
namespace {

// Why the history cannot be read, for standard error.
std::string ProblemLine(const HistoryError& error) {
    // The detail, such as the store path that EmptyStore puts in its read-only error, is appended
    // in parentheses only when there is one.
    std::string line = ToUtf8(HistoryProblemText(error.problem));
    if (!error.detail.empty()) {
        line += " (" + ToUtf8(error.detail) + ")";
    }
    return line;
}

// The top executables the summary lists.
constexpr std::size_t kSummaryExecutables = 10;

// FormatBytes takes a signed count, so the unsigned sums from the history are cast before
// formatting.
std::wstring Bytes(std::uint64_t value) {
    return FormatBytes(static_cast<std::int64_t>(value));
}

// Three tab-separated cells in the order of Headings: downloaded, uploaded, then their sum from
// Total().
std::wstring ByteColumns(const HistoryBytes& bytes) {
    return Bytes(bytes.down) + L"\t" + Bytes(bytes.up) + L"\t" + Bytes(bytes.Total());
}

// Each heading is localized before TableLine joins them. The summary passes an empty first heading
// for its unnamed period column.
std::wstring Headings(const Localizer& localizer, const wchar_t* first) {
    return TableLine(localizer.LocalizeEach(
        std::vector<const wchar_t*>{first, L"Downloaded", L"Uploaded", L"Total"}));
}

// Six keys: the combined down and up from Both(), then the down and up of IPv4 and of IPv6 on
// their own.
void AddBytes(JsonObject& object, const FamilyBytes& bytes) {
    const HistoryBytes both = bytes.Both();
    object.Add("down", both.down)
        .Add("up", both.up)
        .Add("down_ipv4", bytes.ipv4.down)
        .Add("up_ipv4", bytes.ipv4.up)
        .Add("down_ipv6", bytes.ipv6.down)
        .Add("up_ipv6", bytes.ipv6.up);
}

// Date gives the narrow text for JSON values, and WideDate gives the same text widened for the
// table labels.
std::string Date(HistoryDate date) {
    return HistoryDateText(date);
}

std::wstring WideDate(HistoryDate date) {
    return FromUtf8(HistoryDateText(date));
}

// The executables' name for the user: the unattributed traffic localised.
std::wstring ShownName(const std::string& name, const Localizer& localizer) {
    // The stored UTF-8 name is widened and compared with kUnattributedName. Only that one name is
    // localized; every other executable name is shown as recorded.
    const std::wstring wide = FromUtf8(name);
    return wide == kUnattributedName ? localizer.Localize(wide) : wide;
}

// Writes at most the first `most` entries in the given order, each with name, down and up but no
// total. An empty list gives [].
std::string ExecutablesJson(const std::vector<ExecutableUsage>& executables, std::size_t most) {
    std::string array = "[";
    for (std::size_t i = 0; i < executables.size() && i < most; ++i) {
        if (array.size() > 1) {
            array += ',';
        }
        JsonObject object;
        object.Add("name", FromUtf8(executables[i].name))
            .Add("down", executables[i].bytes.down)
            .Add("up", executables[i].bytes.up);
        array += object.Finish();
    }
    return array + "]";
}

// The table form of ExecutablesJson: the headings, then one line per listed executable. Control
// characters in a name are escaped before they reach the terminal.
std::wstring ExecutablesText(const std::vector<ExecutableUsage>& executables, std::size_t most,
                             const Localizer& localizer) {
    std::wstring text = Headings(localizer, L"Name");
    for (std::size_t i = 0; i < executables.size() && i < most; ++i) {
        text += EscapeControls(ShownName(executables[i].name, localizer)) + L"\t" +
                ByteColumns(executables[i].bytes) + L"\n";
    }
    return text;
}

// Computed once in RunHistory from the local date at utcNow. Every query in the report ends at
// tomorrow, so each range takes in all of today.
struct Periods {
    HistoryDate today;
    HistoryDate tomorrow;
    HistoryDate week;   // Monday of this week
    HistoryDate month;  // the plan month's first day
};

// Holds references, so it must not outlive the query, options, config and localizer. RunHistory
// builds it as a temporary and calls Make once.
class HistoryReport {
  public:
    HistoryReport(HistoryQuery& query, const CliOptions& options, const TallyvaneConfig& config,
                  const Localizer& localizer, const Periods& periods)
        : m_query(query),
          m_options(options),
          m_config(config),
          m_localizer(localizer),
          m_periods(periods) {}

    // The report, or the error that stopped it.
    HistoryError Make(std::string& out) {
        // Dereferenced without a check, because main calls RunHistory only when the --history
        // option is set.
        switch (*m_options.history) {
            case HistoryView::kSummary:
                return Summary(out);
            case HistoryView::kHours:
            case HistoryView::kDays:
            case HistoryView::kMonths:
                return Periodic(out);
            case HistoryView::kExecutables:
                return Executables(out);
        }
        // Reached only for a value outside the listed views. It reports no error and leaves out as
        // it was.
        return {};
    }

  private:
    // --since, or the view's own first day.
    HistoryDate First(HistoryDate otherwise) const {
        // The parsed date is dereferenced without a test, so an unparsable --since has to be
        // rejected before this point.
        return m_options.since ? *ParseHistoryDate(*m_options.since) : otherwise;
    }

    HistoryError Summary(std::string& out) {
        struct Row {
            const wchar_t* key;
            const char* json;
            HistoryDate first;
            FamilyBytes bytes;
        };
        // Three periods, each from its own start through today. The month row must stay at
        // rows[2], because the usage line below reads it by index.
        Row rows[] = {{L"Today", "today", m_periods.today, {}},
                      {L"This week", "week", m_periods.week, {}},
                      {kThisMonthText, "month", m_periods.month, {}}};
        for (Row& row : rows) {
            // The first failing query ends the summary with its error, and nothing is written to
            // out.
            if (HistoryError e = m_query.Total(row.first, m_periods.tomorrow, row.bytes); !e.ok()) {
                return e;
            }
        }
        std::vector<ExecutableUsage> executables;
        // The listed executables are always those of the current plan month, whichever periods are
        // shown above.
        if (HistoryError e = m_query.Executables(m_periods.month, m_periods.tomorrow, executables);
            !e.ok()) {
            return e;
        }
        // The configured limit is in decimal megabytes: 500 gives 500,000,000 bytes. A limit of 0
        // adds neither the JSON limit key nor the usage line.
        const std::uint64_t limit =
            static_cast<std::uint64_t>(m_config.m_llMonthlyLimitMB) * 1000000u;
        if (m_options.json) {
            JsonObject summary;
            for (const Row& row : rows) {
                JsonObject period;
                period.Add("from", FromUtf8(Date(row.first)));
                AddBytes(period, row.bytes);
                // Only the month row carries the limit.
                if (std::string(row.json) == "month" && limit > 0) {
                    period.Add("limit", limit);
                }
                summary.AddRaw(row.json, period.Finish());
            }
            summary.AddRaw("executables", ExecutablesJson(executables, kSummaryExecutables));
            out = summary.Finish() + "\n";
            return {};
        }
        std::wstring text = Headings(m_localizer, L"");
        for (const Row& row : rows) {
            text += m_localizer.Localize(row.key) + L"\t" + ByteColumns(row.bytes.Both()) + L"\n";
        }
        if (limit > 0) {
            // Compares the month row's combined total with the limit.
            text += MonthUseText(m_localizer, rows[2].bytes.Both().Total(), limit) + L"\n";
        }
        // A blank line separates the period table from the top ten executables.
        text += L"\n" + ExecutablesText(executables, kSummaryExecutables, m_localizer);
        out = ToUtf8(text);
        return {};
    }

    HistoryError Periodic(std::string& out) {
        const HistoryView view = *m_options.history;
        std::vector<UsagePeriod> rows;
        HistoryDate first;
        HistoryError error;
        // Hours start by default at yesterday, so two days of hours are shown. Days start at the
        // plan month, and months at the first recorded day, or at today when nothing is recorded.
        // --since overrides each of these starts.
        if (view == HistoryView::kHours) {
            first = First(AddDays(m_periods.today, -1));
            error = m_query.Hours(first, m_periods.tomorrow, rows);
        } else if (view == HistoryView::kDays) {
            first = First(m_periods.month);
            error = m_query.Days(first, m_periods.tomorrow, rows);
        } else {
            std::optional<HistoryDate> earliest;
            // If the earliest-date lookup fails, first is still set, but Months is not called and
            // that error is returned.
            error = m_query.EarliestDate(earliest);
            first = First(earliest.value_or(m_periods.today));
            if (error.ok()) {
                // Months are split at the configured start day, so one plan month can span two
                // calendar months.
                error = m_query.Months(first, m_periods.tomorrow, m_config.m_iMonthStartDay, rows);
            }
        }
        if (!error.ok()) {
            return error;
        }
        // The total line sums every returned row across both families, over the same range as the
        // rows.
        FamilyBytes total;
        for (const UsagePeriod& row : rows) {
            total += row.bytes;
        }
        const char* viewName = view == HistoryView::kHours  ? "hours"
                               : view == HistoryView::kDays ? "days"
                                                            : "months";
        if (m_options.json) {
            std::string array = "[";
            for (const UsagePeriod& row : rows) {
                if (array.size() > 1) {
                    array += ',';
                }
                JsonObject object;
                // Only the months view adds the plan month's label; every row keeps its start date
                // as well.
                if (view == HistoryView::kMonths) {
                    object.Add("month", FromUtf8(PlanMonthText(row.date)));
                }
                object.Add("date", FromUtf8(Date(row.date)));
                // A negative hour marks a row that is not an hour. Such a row gets no hour key and
                // no time in its label.
                if (row.hour >= 0) {
                    object.Add("hour", row.hour);
                }
                AddBytes(object, row.bytes);
                array += object.Finish();
            }
            JsonObject report;
            report.Add("view", FromUtf8(viewName))
                .Add("from", FromUtf8(Date(first)))
                .Add("to", FromUtf8(Date(m_periods.today)))
                .AddRaw("rows", array + "]");
            JsonObject sum;
            AddBytes(sum, total);
            report.AddRaw("total", sum.Finish());
            out = report.Finish() + "\n";
            return {};
        }
        const wchar_t* heading = view == HistoryView::kHours  ? L"Hour"
                                 : view == HistoryView::kDays ? L"Date"
                                                              : L"Month";
        std::wstring text = Headings(m_localizer, heading);
        for (const UsagePeriod& row : rows) {
            std::wstring label = view == HistoryView::kMonths ? FromUtf8(PlanMonthText(row.date))
                                                              : WideDate(row.date);
            if (row.hour >= 0) {
                // Pads the hour to two digits: hour 7 gives " 07:00", and hour 14 gives " 14:00".
                label += (row.hour < 10 ? L" 0" : L" ") + std::to_wstring(row.hour) + L":00";
            }
            text += label + L"\t" + ByteColumns(row.bytes.Both()) + L"\n";
        }
        text += m_localizer.Localize(L"Total") + L"\t" + ByteColumns(total.Both()) + L"\n";
        out = ToUtf8(text);
        return {};
    }

    HistoryError Executables(std::string& out) {
        // Starts by default at the plan month, like the summary, but lists every executable
        // instead of the top ten.
        const HistoryDate first = First(m_periods.month);
        std::vector<ExecutableUsage> executables;
        if (HistoryError e = m_query.Executables(first, m_periods.tomorrow, executables); !e.ok()) {
            return e;
        }
        if (m_options.json) {
            JsonObject report;
            report.Add("view", L"executables")
                .Add("from", FromUtf8(Date(first)))
                .Add("to", FromUtf8(Date(m_periods.today)))
                .AddRaw("executables", ExecutablesJson(executables, executables.size()));
            out = report.Finish() + "\n";
            return {};
        }
        out = ToUtf8(ExecutablesText(executables, executables.size(), m_localizer));
        return {};
    }

    HistoryQuery& m_query;
    const CliOptions& m_options;
    const TallyvaneConfig& m_config;
    const Localizer& m_localizer;
    Periods m_periods;
};

// The history with nothing in it: what a view shows before the first write.
class EmptyStore final : public HistoryStore {
  public:
    explicit EmptyStore(std::wstring path) : m_path(std::move(path)) {}
    const std::wstring& Path() const override { return m_path; }
    // Every read succeeds and yields nothing, so each view prints its headings with zero totals
    // and no rows.
    std::int64_t Latest() override { return 0; }
    // The history views only read. A write is refused as read-only, with the path as the detail.
    HistoryError Write(const HistoryBatch&) override { return {HistoryProblem::kReadOnly, m_path}; }
    HistoryError Cutoffs(TierCutoffs& cutoffs) override {
        cutoffs = {};
        return {};
    }
    HistoryError ReadInternet(HistoryTier, std::int64_t, std::int64_t,
                              std::vector<InternetBucketRow>&) override {
        return {};
    }
    HistoryError SumExecutables(HistoryTier, std::int64_t, std::int64_t,
                                std::map<std::string, HistoryBytes>&) override {
        return {};
    }
    // With no earliest day, the months view starts at today.
    HistoryError EarliestDay(std::optional<std::int64_t>& start) override {
        start.reset();
        return {};
    }
    std::optional<std::int64_t> Setting(std::string_view) override { return std::nullopt; }

  private:
    std::wstring m_path;
};

}  // namespace

int RunHistory(const CliOptions& options, Host& host, const TallyvaneConfig& config,
               const Localizer& localizer, Console& console, const HistoryOpener& open,
               std::int64_t utcNow) {
    // The same path becomes EmptyStore's path when the file is missing.
    const std::wstring path = host.HomeDir() + kHistoryFileName;
    // A failed open leaves store null and says why in opened.error.
    HistoryOpenResult opened = open(path, HistoryAccess::kRead);
    std::unique_ptr<HistoryStore> store = std::move(opened.store);
    if (!store) {
        // Any problem other than a missing file ends the command with kExitFailed. A missing file
        // only prints a note, and the views then run over an empty store and exit with kExitOk.
        if (opened.error.problem != HistoryProblem::kMissing) {
            std::fprintf(console.err, "tallyvane-cli: %s\n", ProblemLine(opened.error).c_str());
            return kExitFailed;
        }
        // Nothing recorded yet: the views, all naught.
        std::fprintf(console.err, "tallyvane-cli: %s\n",
                     ToUtf8(HistoryProblemText(HistoryProblem::kMissing)).c_str());
        store = std::make_unique<EmptyStore>(path);
    }
    // One zone rule fixes both the period dates here and the query's day boundaries, so the two
    // agree on where a day begins.
    const TimeZoneRule& zone = host.LocalTimeZone();
    Periods periods;
    periods.today = LocalDateAt(utcNow, zone);
    periods.tomorrow = AddDays(periods.today, 1);
    // The week starts on Monday of today's week, and the month on the first day of the plan month
    // at the configured start day.
    periods.week = WeekStart(periods.today);
    periods.month = PlanMonthStart(periods.today, config.m_iMonthStartDay);
    HistoryQuery query(*store, zone);
    std::string out;
    if (HistoryError error = HistoryReport(query, options, config, localizer, periods).Make(out);
        !error.ok()) {
        std::fprintf(console.err, "tallyvane-cli: %s\n", ProblemLine(error).c_str());
        return kExitFailed;
    }
    // Output is written in one piece only after the whole report has succeeded, so a failure
    // leaves standard output empty.
    std::fwrite(out.data(), 1, out.size(), console.out);
    return kExitOk;
}

}  // namespace tv::cli
