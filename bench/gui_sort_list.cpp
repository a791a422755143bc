// Sorting a list of 10,000 rows through the control, by each rule: numbers,
// dd/mm/yyyy dates and texts (the user's collation). Every iteration starts
// from a shuffled order; the shuffle itself is not timed.
#include <random>
#include <string>
#include <vector>

#include "bench/gui_bench_main.h"
#include "controls/qt/sort_list_ctrl.h"

namespace {

constexpr int kRows = 10000;
constexpr int kShuffleColumn = 3;

void FillList(tv::CSortListCtrl& list) {
    list.InsertColumnsFromSpec(L"Port,60;Started,90;Process Name,120;Shuffle,10");
    const wchar_t* names[] = {L"sshd",  L"firefox-esr",  L"Xorg",    L"chronyd",
                              L"cupsd", L"avahi-daemon", L"systemd", L"NetworkManager"};
    std::mt19937 random(2011);
    for (int i = 0; i < kRows; ++i) {
        wchar_t date[16];
        swprintf(date, 16, L"%02u/%02u/%04u", static_cast<unsigned>(1 + random() % 28),
                 static_cast<unsigned>(1 + random() % 12),
                 static_cast<unsigned>(2000 + random() % 25));
        list.AddRow({std::to_wstring(random() % 65536), date,
                     std::wstring(names[random() % 8]) + L"-" + std::to_wstring(random() % 1000),
                     std::to_wstring(random())},
                    static_cast<std::uint64_t>(i));
    }
}

// range(0): the column, 0 numbers, 1 dates, 2 texts.
void BM_SortTenThousandRows(benchmark::State& state) {
    tv::CSortListCtrl list;
    list.resize(600, 400);
    FillList(list);
    const int column = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        list.SortByColumn(kShuffleColumn, true);
        state.ResumeTiming();
        list.SortByColumn(column, true);
    }
    state.SetLabel(column == 0 ? "numbers" : (column == 1 ? "dates" : "texts"));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SortTenThousandRows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A click on the sort column again: the sorted rows are turned round.
void BM_ReverseSortedTenThousandRows(benchmark::State& state) {
    tv::CSortListCtrl list;
    list.resize(600, 400);
    FillList(list);
    const int column = static_cast<int>(state.range(0));
    bool ascending = true;
    list.SortByColumn(column, ascending);
    for (auto _ : state) {
        ascending = !ascending;
        list.SortByColumn(column, ascending);
    }
    state.SetLabel(column == 0 ? "numbers" : (column == 1 ? "dates" : "texts"));
}
BENCHMARK(BM_ReverseSortedTenThousandRows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

std::vector<tv::CSortListCtrl::Row> SocketLikeRows() {
    std::vector<tv::CSortListCtrl::Row> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        rows[static_cast<std::size_t>(i)] = {
            {L"program-" + std::to_wstring(i * 7919 % 400), std::to_wstring(1024 + i),
             L"203.0.113." + std::to_wstring(i % 250), std::to_wstring(i)},
            static_cast<std::uint64_t>(i)};
    }
    return rows;
}

// A refresh of the whole list: the old rows go, 10,000 new ones come, in the
// order of the sort column, and are painted. range(0): the sort column (-1:
// none, 0 texts, 1 numbers). The rows' texts are made beforehand, untimed,
// as the sockets window has them made on its reader's thread.
void BM_ReplaceTenThousandRows(benchmark::State& state) {
    tv::CSortListCtrl list;
    list.resize(600, 400);
    list.InsertColumnsFromSpec(L"Process Name,120;Port,60;Address,90;Shuffle,10");
    list.show();
    const int column = static_cast<int>(state.range(0));
    if (column >= 0) {
        list.SortByColumn(column, true);
    }
    list.SetRows(SocketLikeRows());
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<tv::CSortListCtrl::Row> rows = SocketLikeRows();
        state.ResumeTiming();
        list.SetRows(std::move(rows));
        list.viewport()->repaint();
    }
    state.SetLabel(column < 0 ? "unsorted" : (column == 0 ? "texts" : "numbers"));
}
BENCHMARK(BM_ReplaceTenThousandRows)->Arg(-1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

TALLYVANE_GUI_BENCHMARK_MAIN()
