// How a report list orders two rows by the texts of its sort column. The rule
// is chosen from the first row's text alone: digits only (or nothing) compare
// as numbers, dd/mm/yyyy as dates, a byte count or speed in the program's own
// texts ("128Bytes", "17.320MB", "44.531KB/S", "100B/s") by the quantity it
// stands for, anything else as text in the user's language. The second text
// is read by the number and date rules whatever it holds, so the comparison
// is not an ordering when a column mixes numbers or dates with other texts;
// the sort below copes with that. Quantities and other texts do form an
// ordering: quantities by size, before every other text.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace tv {

// Negative, zero or positive as a is before, level with or after b; the
// windows pass a case-sensitive comparison in the user's locale.
using TextCompare = std::function<int(std::wstring_view a, std::wstring_view b)>;

enum class SortRule { kNumber, kDate, kQuantity, kText };

SortRule SortRuleOf(std::wstring_view text);

// -1, 0 or 1: where the first row (text t1) goes relative to the second (t2).
int CompareRows(std::wstring_view t1, std::wstring_view t2, bool ascending,
                const TextCompare& compareText);

// Compares the sort texts of two rows, given by their positions in keys, as
// text (the rule above): the caller can prepare each row's text once. It is
// asked about one row of each distinct text only, so it must order texts
// (as a collation does) for the result to be sorted.
using RowTextCompare = std::function<int(std::size_t row1, std::size_t row2)>;

// The rows' new order: position i receives the row that was at order[i].
// keys[i] is row i's sort-column text. Stable; safe for every comparison.
std::vector<std::size_t> SortedRowOrder(const std::vector<std::wstring_view>& keys, bool ascending,
                                        const RowTextCompare& compareRowTexts);

}  // namespace tv
