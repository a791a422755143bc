/*
 * Tests how a column of cell texts is sorted. SortRuleOf reads one text as a number, a date, a
 * byte count or speed, or plain text. CompareRows compares two cells with the rule of the first
 * one and, for plain text, with a caller-given comparison whose result it cuts to -1, 0 or 1.
 * SortedRowOrder returns the rows' positions in sorted order and keeps level rows in their input
 * order in both directions. StableMergeSort must return every item once, even when a mixed column
 * makes the comparison inconsistent.
 */
#include "controls/sort_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <numeric>
#include <random>
#include <string>

#include "controls/merge_sort.h"

namespace tv {
namespace {

// Code-unit order, case-sensitive: stands in for the user's collation.
int CodeUnitCompare(std::wstring_view a, std::wstring_view b) {
    // std::wstring_view::compare may return any negative or positive value, not only -1 and 1, and
    // it puts capitals before lower case.
    return a.compare(b);
}

TEST(SortRulesTest, TheFirstTextChoosesTheRule) {
    // An empty text counts as a number. A number is digits only, so a sign, a space or a dot makes
    // the text plain text.
    EXPECT_EQ(SortRuleOf(L""), SortRule::kNumber);
    EXPECT_EQ(SortRuleOf(L"0080"), SortRule::kNumber);
    EXPECT_EQ(SortRuleOf(L"-5"), SortRule::kText);
    EXPECT_EQ(SortRuleOf(L" 5"), SortRule::kText);
    EXPECT_EQ(SortRuleOf(L"10.0.0.1"), SortRule::kText);
    // A date is exactly two digits, a slash, two digits, a slash and four digits. Other
    // separators, a short year or a trailing space make plain text.
    EXPECT_EQ(SortRuleOf(L"31/01/2011"), SortRule::kDate);
    EXPECT_EQ(SortRuleOf(L"31-01-2011"), SortRule::kText);
    EXPECT_EQ(SortRuleOf(L"31/01/201"), SortRule::kText);
    EXPECT_EQ(SortRuleOf(L"31/01/2011 "), SortRule::kText);
    EXPECT_EQ(SortRuleOf(L"3a/01/2011"), SortRule::kText);
    // Quantities follow ReadQuantityText's forms, so a comma in place of the dot makes plain text.
    EXPECT_EQ(SortRuleOf(L"128Bytes"), SortRule::kQuantity);
    EXPECT_EQ(SortRuleOf(L"17.320MB"), SortRule::kQuantity);
    EXPECT_EQ(SortRuleOf(L"44.531KB/S"), SortRule::kQuantity);
    EXPECT_EQ(SortRuleOf(L"100B/s"), SortRule::kQuantity);
    EXPECT_EQ(SortRuleOf(L"17,320MB"), SortRule::kText);
}

TEST(SortRulesTest, ComparesPairsInBothDirections) {
    const struct {
        const wchar_t* t1;
        const wchar_t* t2;
        int ascending;
        int descending;
    } cases[] = {
        // numbers
        {L"9", L"10", -1, 1},
        {L"10", L"9", 1, -1},
        {L"080", L"80", 0, 0},
        {L"", L"0", 0, 0},  // an empty first text is the number 0
        {L"", L"5", -1, 1},
        {L"5", L"", 1, -1},
        {L"3", L"31/01/2011", -1, 1},  // the second text gives its leading digits
        {L"12", L"7 apples", 1, -1},
        {L"99999999999", L"99999999998", 0, 0},  // both saturate
        // dates: year, then month, then day
        {L"31/01/2011", L"01/02/2011", -1, 1},
        {L"01/02/2011", L"31/01/2011", 1, -1},
        {L"15/06/2010", L"01/01/2011", -1, 1},
        {L"05/06/2010", L"15/06/2010", -1, 1},
        {L"15/06/2010", L"15/06/2010", 0, 0},
        {L"31/01/2011", L"5", 1, -1},         // a short second text: empty pieces are 0
        {L"01/01/2011", L"01/01/20", 1, -1},  // its year piece is "20"
        // text
        {L"10.0.0.1", L"9", -1, 1},  // as numbers it would be 10 > 9
        {L"31-01-2011", L"01-02-2011", 1, -1},
        {L"b", L"a", 1, -1},
        {L"a", L"B", 1, -1},  // case counts
        {L"same", L"same", 0, 0},
        // a column mixing numbers and words: the first text decides
        {L"5", L"abc", 1, -1},        // numbers: 5 > 0
        {L"abc", L"5", 1, -1},        // text: 'a' after '5'
        {L"7 apples", L"12", 1, -1},  // text: '7' after '1'
        // byte counts and speeds: by size
        {L"1.275GB", L"17.320MB", 1, -1},
        {L"128Bytes", L"9.812MB", -1, 1},
        {L"44.531KB/S", L"10.279MB/S", -1, 1},
        {L"1000.000MB", L"1.000GB", 0, 0},
        // with other texts: before them, whichever comes first
        {L"9.812MB", L"10.0.0.1", -1, 1},
        {L"10.0.0.1", L"9.812MB", 1, -1},
        {L"1.275GB", L"1.5", -1, 1},
        {L"zsh", L"128Bytes", 1, -1},
        {L"128Bytes", L"5", -1, 1},
        // a number first reads the quantity's leading digits
        {L"5", L"128Bytes", -1, 1},
    };
    for (const auto& c : cases) {
        // Every case expects the descending result to be the ascending one negated. A numeric
        // first text reads only the second text's leading digits, so 31/01/2011 counts as 31 and
        // abc as 0. A date compares the year, then the month, then the day.
        EXPECT_EQ(CompareRows(c.t1, c.t2, true, CodeUnitCompare), c.ascending)
            << c.t1 << " vs " << c.t2;
        EXPECT_EQ(CompareRows(c.t1, c.t2, false, CodeUnitCompare), c.descending)
            << c.t1 << " vs " << c.t2 << " descending";
    }
}

TEST(SortRulesTest, TextResultsAreCutToTheirSign) {
    const TextCompare wide = [](std::wstring_view a, std::wstring_view b) {
        return a < b ? -1000 : (a > b ? 77 : 0);
    };
    // The collation's -1000 comes back as -1, and when descending its sign flips to 1.
    EXPECT_EQ(CompareRows(L"a", L"b", true, wide), -1);
    EXPECT_EQ(CompareRows(L"a", L"b", false, wide), 1);
}

// Element values are their original positions; a comparison that answers at
// random is as far from an ordering as a comparison can be.
TEST(MergeSortTest, ARandomComparisonNeitherLosesNorInventsItems) {
    // A fixed seed makes a failing run repeatable.
    std::mt19937 random(20110131);
    // The sizes cover an empty vector, a single item and 1025, one past a power of two.
    for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 64u, 1000u, 1025u}) {
        std::vector<std::size_t> items(n);
        std::iota(items.begin(), items.end(), std::size_t{0});
        bool inRange = true;
        StableMergeSort(items, [&](std::size_t a, std::size_t b) {
            // The values are distinct positions below n, so each call must get two different items
            // from the vector.
            inRange = inRange && a < n && b < n && a != b;
            return static_cast<int>(random() % 3) - 1;
        });
        EXPECT_TRUE(inRange) << n;
        // Sorting the output and matching it against 0..n-1 shows that no item was lost or
        // duplicated.
        std::sort(items.begin(), items.end());
        std::vector<std::size_t> expected(n);
        std::iota(expected.begin(), expected.end(), std::size_t{0});
        EXPECT_EQ(items, expected) << n;
    }
}

TEST(MergeSortTest, AgreesWithStableSortForAnOrdering) {
    std::mt19937 random(7);
    for (std::size_t n : {2u, 5u, 33u, 1000u, 4097u}) {
        std::vector<std::pair<int, std::size_t>> items(n);  // (key, position)
        for (std::size_t i = 0; i < n; ++i) {
            // Keys from 0 to 9 give long runs of equal keys, and their positions test stability.
            items[i] = {static_cast<int>(random() % 10), i};
        }
        auto expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // The key difference stays within -9..9. Because each pair carries its position, matching
        // std::stable_sort requires equal keys to keep their input order.
        StableMergeSort(items, [](const auto& a, const auto& b) { return a.first - b.first; });
        EXPECT_EQ(items, expected) << n;
    }
}

// Sorts rows by their texts and returns the texts in their new order.
std::vector<std::wstring> SortTexts(const std::vector<std::wstring>& texts, bool ascending,
                                    std::vector<std::size_t>* orderOut = nullptr) {
    // The views point into texts, which outlives the sort.
    const std::vector<std::wstring_view> keys(texts.begin(), texts.end());
    // SortedRowOrder compares rows by their index and returns the row positions in their new
    // order.
    const std::vector<std::size_t> order = SortedRowOrder(
        keys, ascending, [&](std::size_t a, std::size_t b) { return keys[a].compare(keys[b]); });
    std::vector<std::wstring> sorted;
    for (std::size_t i : order) {
        // at() throws if the order names a row past the end.
        sorted.push_back(texts.at(i));
    }
    if (orderOut != nullptr) {
        *orderOut = order;
    }
    return sorted;
}

TEST(SortedRowOrderTest, SortsEachKindOfColumnStablyInBothDirections) {
    const std::vector<std::wstring> numbers = {L"10", L"9", L"080", L"", L"80", L"0", L"100"};
    // The empty text and 0 are level as numbers, as are 080 and 80, and each of these pairs stays
    // in input order.
    EXPECT_EQ(SortTexts(numbers, true),
              (std::vector<std::wstring>{L"", L"0", L"9", L"10", L"080", L"80", L"100"}));
    // Descending order does not reverse level rows: 080 still comes before 80, and the empty text
    // still comes before 0.
    EXPECT_EQ(SortTexts(numbers, false),
              (std::vector<std::wstring>{L"100", L"080", L"80", L"10", L"9", L"", L"0"}));
    const std::vector<std::wstring> dates = {L"01/02/2011", L"31/01/2011", L"15/06/2010",
                                             L"31/01/2011"};
    // Dates sort by year first, so 15/06/2010 comes first although its day is the largest.
    EXPECT_EQ(SortTexts(dates, true), (std::vector<std::wstring>{L"15/06/2010", L"31/01/2011",
                                                                 L"31/01/2011", L"01/02/2011"}));
    EXPECT_EQ(SortTexts(dates, false), (std::vector<std::wstring>{L"01/02/2011", L"31/01/2011",
                                                                  L"31/01/2011", L"15/06/2010"}));
    const std::vector<std::wstring> words = {L"udp", L"TCP", L"tcp", L"UDP"};
    // Code-unit order puts capitals before lower case.
    EXPECT_EQ(SortTexts(words, true), (std::vector<std::wstring>{L"TCP", L"UDP", L"tcp", L"udp"}));
}

// The text order is asked once per distinct text; texts it holds level,
// though they differ, stay level: in their original order either way.
TEST(SortedRowOrderTest, TextsTheCollationHoldsLevelKeepTheirOrder) {
    const std::vector<std::wstring> texts = {L"b", L"A", L"a", L"B", L"a", L"c"};
    const std::vector<std::wstring_view> keys(texts.begin(), texts.end());
    // Only the first letter is compared, ignoring case, so A and both a rows are level with each
    // other, as are b and B.
    const auto ignoringCase = [&](std::size_t a, std::size_t b) {
        const wchar_t x = std::towlower(keys[a][0]);
        const wchar_t y = std::towlower(keys[b][0]);
        return x < y ? -1 : (x > y ? 1 : 0);
    };
    // Ascending gives A, a, a (rows 1, 2, 4), then b, B (rows 0, 3), then c. Descending puts c
    // first but keeps each level group in row order.
    EXPECT_EQ(SortedRowOrder(keys, true, ignoringCase),
              (std::vector<std::size_t>{1, 2, 4, 0, 3, 5}));
    EXPECT_EQ(SortedRowOrder(keys, false, ignoringCase),
              (std::vector<std::size_t>{5, 0, 3, 1, 2, 4}));
}

TEST(SortedRowOrderTest, ByteAndSpeedColumnsSortBySize) {
    const std::vector<std::wstring> bytes = {L"1.275GB", L"128Bytes", L"17.320MB",   L"9.812MB",
                                             L"1.000GB", L"0Bytes",   L"1000.000MB", L"1.000TB",
                                             L"1.000KB", L"999Bytes", L"999.999KB"};
    // 1.000GB and 1000.000MB are level, so they keep their input order in both directions.
    EXPECT_EQ(SortTexts(bytes, true),
              (std::vector<std::wstring>{L"0Bytes", L"128Bytes", L"999Bytes", L"1.000KB",
                                         L"999.999KB", L"9.812MB", L"17.320MB", L"1.000GB",
                                         L"1000.000MB", L"1.275GB", L"1.000TB"}));
    EXPECT_EQ(SortTexts(bytes, false),
              (std::vector<std::wstring>{L"1.000TB", L"1.275GB", L"1.000GB", L"1000.000MB",
                                         L"17.320MB", L"9.812MB", L"999.999KB", L"1.000KB",
                                         L"999Bytes", L"128Bytes", L"0Bytes"}));
    const std::vector<std::wstring> speeds = {L"10.279MB/S", L"25.671KB/S", L"44.531KB/S",
                                              L"999B/S",     L"100B/s",     L"5MB/S",
                                              L"0B/S",       L"1KB/S",      L"123MB/S"};
    // 100B/s, with its lower-case s, sorts as 100 bytes per second, between 0B/S and 999B/S.
    EXPECT_EQ(SortTexts(speeds, true),
              (std::vector<std::wstring>{L"0B/S", L"100B/s", L"999B/S", L"1KB/S", L"25.671KB/S",
                                         L"44.531KB/S", L"5MB/S", L"10.279MB/S", L"123MB/S"}));
}

// Quantities and other texts in one column: however the rows meet, the
// comparison never says a before b before c before a, nor both a before b
// and b before a.
TEST(SortedRowOrderTest, QuantitiesAmongOtherTextsAreAnOrdering) {
    // Besides quantities, the column holds lookalikes such as -5KB and 128 Bytes and texts of
    // other rules, so pairs of rows meet under different rules.
    const std::vector<std::wstring> texts = {
        L"1.275GB", L"17.320MB", L"9.812MB", L"128Bytes", L"1000.000MB", L"1.000GB", L"5MB/S",
        L"1.5",     L"10.0.0.1", L"1.3",     L"abc",      L"Xorg",       L"-5KB",    L"128 Bytes"};
    for (bool ascending : {true, false}) {
        const auto before = [&](const std::wstring& x, const std::wstring& y) {
            return CompareRows(x, y, ascending, CodeUnitCompare);
        };
        for (const std::wstring& x : texts) {
            for (const std::wstring& y : texts) {
                // Antisymmetry: swapping the pair must negate the result.
                ASSERT_EQ(before(x, y), -before(y, x)) << x << " vs " << y;
                for (const std::wstring& z : texts) {
                    // Transitivity of "not after": if x is not after y and y is not after z, then
                    // x must not be after z. With 14 texts this checks 2744 triples in each
                    // direction.
                    if (before(x, y) <= 0 && before(y, z) <= 0) {
                        ASSERT_LE(before(x, z), 0) << x << " " << y << " " << z;
                    }
                }
            }
        }
    }
}

// Thousands of rows of one kind each, many of them level ("80", "080",
// "0080"): sorted, and level rows in their original order.
TEST(SortedRowOrderTest, ThousandsOfLevelRowsKeepTheirOrder) {
    std::mt19937 random(42);
    // Numbers from 0 to 49 get up to two leading zeros, so texts such as 7, 07 and 007 differ yet
    // compare level.
    const auto number = [&] {
        const std::wstring digits = std::to_wstring(random() % 50);
        return std::wstring(random() % 3, L'0') + digits;
    };
    const auto date = [&] {
        wchar_t text[16];
        // Days 1 to 3, months 1 to 2 and two years give twelve dates, so 3000 rows repeat each
        // date many times. The buffer holds the ten characters and the terminator.
        swprintf(text, 16, L"%02u/%02u/%04u", static_cast<unsigned>(1 + random() % 3),
                 static_cast<unsigned>(1 + random() % 2),
                 static_cast<unsigned>(2010 + random() % 2));
        return std::wstring(text);
    };
    // The words include an address and a copy of sshd with a trailing space, and all of them are
    // read as plain text.
    const wchar_t* wordList[] = {L"sshd", L"firefox-esr", L"Xorg", L"10.0.0.1", L"a b", L"sshd "};
    const auto word = [&] { return std::wstring(wordList[random() % 6]); };
    const wchar_t* unitList[] = {L"Bytes", L"KB", L"MB", L"KB/S", L"B/S"};
    const auto quantity = [&] {
        wchar_t text[32];
        // The values run from 0.000 to 2.500 in steps of 0.500 across five units, so many rows are
        // level.
        swprintf(text, 32, L"%u.%03u%ls", static_cast<unsigned>(random() % 3),
                 static_cast<unsigned>(random() % 2 * 500), unitList[random() % 5]);
        return std::wstring(text);
    };
    for (const auto& make :
         std::vector<std::function<std::wstring()>>{number, date, word, quantity}) {
        std::vector<std::wstring> texts(3000);
        std::generate(texts.begin(), texts.end(), make);
        for (bool ascending : {true, false}) {
            std::vector<std::size_t> order;
            const std::vector<std::wstring> sorted = SortTexts(texts, ascending, &order);
            ASSERT_EQ(sorted.size(), texts.size());
            for (std::size_t k = 0; k + 1 < sorted.size(); ++k) {
                // Each pair of neighbours must be in order under CompareRows, and level neighbours
                // must keep increasing input positions.
                const int c = CompareRows(sorted[k], sorted[k + 1], ascending, CodeUnitCompare);
                ASSERT_LE(c, 0) << sorted[k] << " before " << sorted[k + 1];
                if (c == 0) {
                    ASSERT_LT(order[k], order[k + 1])
                        << sorted[k] << " level with " << sorted[k + 1];
                }
            }
        }
    }
}

// A column of numbers, dates, words and empties: its comparison says a
// before b and b before a for some pairs. The sort must still hand back
// every row exactly once.
TEST(SortedRowOrderTest, AMixedColumnKeepsEveryRowExactlyOnce) {
    std::mt19937 random(1001);
    const wchar_t* samples[] = {L"",           L"0",          L"7",          L"080",
                                L"80",         L"65535",      L"31/01/2011", L"01/02/2011",
                                L"15/06/2010", L"31-01-2011", L"10.0.0.1",   L"7 apples",
                                L"sshd",       L"Xorg",       L"abc",        L"-5",
                                L"1.275GB",    L"128Bytes",   L"9.812MB/S"};
    std::vector<std::wstring> texts(4000);
    for (std::wstring& text : texts) {
        // Each row is drawn from samples of every rule, so pairs of rows meet under different
        // rules.
        text = samples[random() % std::size(samples)];
        if (random() % 4 == 0) {
            text += std::to_wstring(random() % 100);  // more distinct values
        }
    }
    // The column really is inconsistent: "7" after "abc" and "abc" after "7".
    ASSERT_GT(CompareRows(L"7", L"abc", true, CodeUnitCompare), 0);
    ASSERT_GT(CompareRows(L"abc", L"7", true, CodeUnitCompare), 0);

    // A sorted copy of the input is the multiset of texts the sort must give back.
    std::vector<std::wstring> before = texts;
    std::sort(before.begin(), before.end());
    for (bool ascending : {true, false}) {
        std::vector<std::size_t> order;
        std::vector<std::wstring> after = SortTexts(texts, ascending, &order);
        std::sort(order.begin(), order.end());
        // Once the positions are sorted, no two neighbours are equal, so no row appears twice.
        EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
        std::sort(after.begin(), after.end());
        // Together with the texts matching, this shows each row came back exactly once.
        EXPECT_EQ(after, before);
    }
}

}  // namespace
}  // namespace tv
