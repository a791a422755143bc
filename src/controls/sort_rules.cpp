#include "controls/sort_rules.h"

#include <numeric>

#include "controls/leading_number.h"
#include "controls/merge_sort.h"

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

// Year, then month, then day of dd/mm/yyyy.
int CompareDates(std::wstring_view a, std::wstring_view b) {
    constexpr std::pair<std::size_t, std::size_t> kPieces[] = {{6, 4}, {3, 2}, {0, 2}};
    for (const auto& [position, length] : kPieces) {
        const int result =
            CompareNumbers(DatePiece(a, position, length), DatePiece(b, position, length));
        if (result != 0) {
            return result;
        }
    }
    return 0;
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

}  // namespace

SortRule SortRuleOf(std::wstring_view text) {
    bool allDigits = true;
    for (wchar_t c : text) {
        allDigits = allDigits && IsDigit(c);
    }
    if (allDigits) {
        return SortRule::kNumber;
    }
    return IsDate(text) ? SortRule::kDate : SortRule::kText;
}

int CompareRows(std::wstring_view t1, std::wstring_view t2, bool ascending,
                const TextCompare& compareText) {
    switch (SortRuleOf(t1)) {
        case SortRule::kNumber: {
            const int a = LeadingNumber(t1);
            const int b = LeadingNumber(t2);
            return ascending ? CompareNumbers(a, b) : CompareNumbers(b, a);
        }
        case SortRule::kDate:
            return ascending ? CompareDates(t1, t2) : CompareDates(t2, t1);
        case SortRule::kText:
            break;
    }
    return Sign(ascending ? compareText(t1, t2) : compareText(t2, t1));
}

std::vector<std::size_t> SortedRowOrder(const std::vector<std::wstring_view>& keys, bool ascending,
                                        const TextCompare& compareText) {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The row from the earlier run is always the first text.
    StableMergeSort(order, [&](std::size_t a, std::size_t b) {
        return CompareRows(keys[a], keys[b], ascending, compareText);
    });
    return order;
}

}  // namespace tv
