#include "controls/sort_rules.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "controls/leading_number.h"
#include "controls/merge_sort.h"
#include "controls/quantity_text.h"

namespace tv {
namespace {

// iswdigit: only '0'..'9' are decimal digits, in every locale.
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

int CompareNumbers(int a, int b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A piece of a date; a text too short for it gives a shorter or empty piece.
int DatePiece(std::wstring_view text, std::size_t position, std::size_t length) {
    return position < text.size() ? LeadingNumber(text.substr(position, length)) : 0;
}

bool IsDate(std::wstring_view text) {
    if (text.size() != 10 || text[2] != L'/' || text[5] != L'/') {
        return false;
    }
    constexpr std::size_t kDigitPositions[] = {0, 1, 3, 4, 6, 7, 8, 9};
    for (std::size_t i : kDigitPositions) {
        if (!IsDigit(text[i])) {
            return false;
        }
    }
    return true;
}

// What the rules read from one text. Each depends on that text alone, so a
// sort reads every row once rather than at every comparison.
struct RowSortKey {
    SortRule rule = SortRule::kText;
    int number = 0;
    int year = 0;  // the pieces of dd/mm/yyyy
    int month = 0;
    int day = 0;
    QuantityText quantity;  // when the rule is kQuantity
};

// The rule of a text, and its quantity when it is one.
SortRule RuleOf(std::wstring_view text, QuantityText* quantity) {
    if (std::all_of(text.begin(), text.end(), IsDigit)) {
        return SortRule::kNumber;
    }
    if (IsDate(text)) {
        return SortRule::kDate;
    }
    if (const auto read = ReadQuantityText(text)) {
        if (quantity != nullptr) {
            *quantity = *read;
        }
        return SortRule::kQuantity;
    }
    return SortRule::kText;
}

RowSortKey KeyOf(std::wstring_view text) {
    RowSortKey key{SortRule::kText,       LeadingNumber(text),   DatePiece(text, 6, 4),
                   DatePiece(text, 3, 2), DatePiece(text, 0, 2), {}};
    key.rule = RuleOf(text, &key.quantity);
    return key;
}

// compareAsText gives the text order of the two rows for the direction, and
// runs only when the first row's rule is text and neither text is a quantity.
template <typename CompareAsText>
int CompareKeys(const RowSortKey& k1, const RowSortKey& k2, bool ascending,
                CompareAsText compareAsText) {
    const RowSortKey& a = ascending ? k1 : k2;
    const RowSortKey& b = ascending ? k2 : k1;
    switch (k1.rule) {
        case SortRule::kNumber:
            return CompareNumbers(a.number, b.number);
        case SortRule::kDate:
            for (const auto piece : {&RowSortKey::year, &RowSortKey::month, &RowSortKey::day}) {
                if (const int result = CompareNumbers(a.*piece, b.*piece); result != 0) {
                    return result;
                }
            }
            return 0;
        case SortRule::kQuantity:
        case SortRule::kText:
            break;
    }
    // Quantities by size, before every text that is none: with the text
    // order of the rest, an ordering of the quantities and texts together.
    const bool aIsQuantity = a.rule == SortRule::kQuantity;
    const bool bIsQuantity = b.rule == SortRule::kQuantity;
    if (aIsQuantity && bIsQuantity) {
        return CompareQuantities(a.quantity, b.quantity);
    }
    if (aIsQuantity != bIsQuantity) {
        return aIsQuantity ? -1 : 1;
    }
    return Sign(compareAsText());
}

// Each row's place in the text order: rows with the same text, or texts the
// comparison holds level, share a rank. A column repeats its texts (process
// names, protocols, addresses), so the comparison, which is slow in the
// user's collation, runs on each distinct text once, between the first rows
// that hold them.
std::vector<std::size_t> TextRanks(const std::vector<std::wstring_view>& keys,
                                   const RowTextCompare& compareRowTexts) {
    std::unordered_map<std::wstring_view, std::size_t> firstRowOf;
    std::vector<std::size_t> distinctOfRow(keys.size());
    std::vector<std::size_t> firstRows;  // of each distinct text
    for (std::size_t row = 0; row < keys.size(); ++row) {
        const auto [it, added] = firstRowOf.try_emplace(keys[row], firstRows.size());
        if (added) {
            firstRows.push_back(row);
        }
        distinctOfRow[row] = it->second;
    }
    std::vector<std::size_t> sorted(firstRows.size());
    std::iota(sorted.begin(), sorted.end(), std::size_t{0});
    StableMergeSort(sorted, [&](std::size_t a, std::size_t b) {
        return compareRowTexts(firstRows[a], firstRows[b]);
    });
    std::vector<std::size_t> rankOfDistinct(firstRows.size());
    std::size_t rank = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && compareRowTexts(firstRows[sorted[i - 1]], firstRows[sorted[i]]) != 0) {
            ++rank;
        }
        rankOfDistinct[sorted[i]] = rank;
    }
    std::vector<std::size_t> ranks(keys.size());
    for (std::size_t row = 0; row < keys.size(); ++row) {
        ranks[row] = rankOfDistinct[distinctOfRow[row]];
    }
    return ranks;
}

}  // namespace

SortRule SortRuleOf(std::wstring_view text) {
    return RuleOf(text, nullptr);
}

int CompareRows(std::wstring_view t1, std::wstring_view t2, bool ascending,
                const TextCompare& compareText) {
    return CompareKeys(KeyOf(t1), KeyOf(t2), ascending,
                       [&] { return ascending ? compareText(t1, t2) : compareText(t2, t1); });
}

std::vector<std::size_t> SortedRowOrder(const std::vector<std::wstring_view>& keys, bool ascending,
                                        const RowTextCompare& compareRowTexts) {
    std::vector<RowSortKey> rowKeys;
    rowKeys.reserve(keys.size());
    for (std::wstring_view key : keys) {
        rowKeys.push_back(KeyOf(key));
    }
    // The text order, made once when the first text comparison needs it.
    std::vector<std::size_t> textRanks;
    const auto textRank = [&](std::size_t row) {
        if (textRanks.empty()) {
            textRanks = TextRanks(keys, compareRowTexts);
        }
        return textRanks[row];
    };
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The row from the earlier run is always the first text.
    StableMergeSort(order, [&](std::size_t a, std::size_t b) {
        return CompareKeys(rowKeys[a], rowKeys[b], ascending, [&] {
            const std::size_t first = textRank(a);
            const std::size_t second = textRank(b);
            const int result = first < second ? -1 : (first > second ? 1 : 0);
            return ascending ? result : -result;
        });
    });
    return order;
}

}  // namespace tv
