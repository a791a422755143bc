// Fuzzes the list's sort rules (controls/sort_rules.h) with any texts a
// column may hold, process names among them: the byte and speed reader never
// reads outside its text, quantities and other texts compare as an ordering
// (never a before b before c before a, nor both a before b and b before a),
// and a sort hands back every row once, in order when the column holds no
// numbers or dates (whose rule reads the second text as it must).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/quantity_text.h"
#include "controls/sort_rules.h"
#include "fuzz_check.h"

namespace {

int CodeUnitCompare(std::wstring_view a, std::wstring_view b) {
    return a.compare(b);
}

bool Within(std::wstring_view part, std::wstring_view text) {
    return part.empty() ||
           (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

bool AllDigits(std::wstring_view text) {
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tv;
    // One text per line, each byte a character.
    std::vector<std::wstring> texts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            texts.emplace_back();
        } else {
            texts.back() += static_cast<wchar_t>(data[i]);
        }
    }
    std::vector<std::wstring> ordered;  // quantities and other texts: no numbers or dates
    for (const std::wstring& text : texts) {
        if (const auto quantity = ReadQuantityText(text)) {
            FUZZ_CHECK(Within(quantity->whole, text) && Within(quantity->fraction, text));
            FUZZ_CHECK(AllDigits(quantity->whole) && AllDigits(quantity->fraction));
            FUZZ_CHECK(quantity->whole.empty() || quantity->whole.front() != L'0');
            FUZZ_CHECK(SortRuleOf(text) == SortRule::kQuantity);
        }
        const SortRule rule = SortRuleOf(text);
        if (rule == SortRule::kQuantity || rule == SortRule::kText) {
            ordered.push_back(text);
        }
    }
    if (ordered.size() > 10) {
        ordered.resize(10);
    }
    for (bool ascending : {true, false}) {
        const auto compare = [ascending](const std::wstring& a, const std::wstring& b) {
            return CompareRows(a, b, ascending, CodeUnitCompare);
        };
        const std::size_t n = ordered.size();
        std::vector<int> result(n * n);  // result[i * n + j]: text i against text j
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                result[i * n + j] = compare(ordered[i], ordered[j]);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                FUZZ_CHECK(result[i * n + j] == -result[j * n + i]);
                for (std::size_t k = 0; k < n; ++k) {
                    if (result[i * n + j] <= 0 && result[j * n + k] <= 0) {
                        FUZZ_CHECK(result[i * n + k] <= 0);
                    }
                }
            }
        }
        for (const std::vector<std::wstring>* column : {&texts, &ordered}) {
            const std::vector<std::wstring_view> keys(column->begin(), column->end());
            const std::vector<std::size_t> order = SortedRowOrder(
                keys, ascending,
                [&keys](std::size_t a, std::size_t b) { return keys[a].compare(keys[b]); });
            FUZZ_CHECK(order.size() == keys.size());
            std::vector<bool> seen(keys.size(), false);
            for (std::size_t row : order) {
                FUZZ_CHECK(row < keys.size() && !seen[row]);
                seen[row] = true;
            }
            if (column == &ordered) {
                for (std::size_t i = 0; i + 1 < order.size(); ++i) {
                    FUZZ_CHECK(compare((*column)[order[i]], (*column)[order[i + 1]]) <= 0);
                }
            }
        }
    }
    return 0;
}
