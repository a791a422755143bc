/*
 * Tests the two text parsers behind column headings. LeadingNumber reads a leading decimal integer
 * the way wcstol does in base ten, but clamps the result to the int range. ParseHeadingsSpec turns
 * a spec such as "Name,70;Port,60" into titles and widths. The cases pin down empty text, missing
 * or bad widths, stray separators and overflowing numbers.
 */
#include "controls/heading_spec.h"

#include <gtest/gtest.h>

#include <climits>

#include "controls/leading_number.h"

namespace tv {
namespace {

// Leading whitespace and one sign are skipped, reading stops at the first non-digit, and text with
// no digits gives 0. Values beyond INT_MAX or INT_MIN clamp to that limit instead of wrapping.
TEST(LeadingNumberTest, ReadsAsWcstolBaseTenAndSaturatesAtTheIntLimits) {
    const struct {
        const wchar_t* text;
        int expected;
    } cases[] = {
        {L"", 0},
        {L"abc", 0},
        {L"0080", 80},
        {L"  42", 42},
        {L"\t9", 9},
        {L"+7", 7},
        {L"-13", -13},
        {L"12abc", 12},
        {L"31/01/2011", 31},
        {L"- 5", 0},  // no digits right after the sign
        {L"2147483647", INT_MAX},
        {L"2147483648", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"-2147483649", INT_MIN},
        {L"99999999999999999999999", INT_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LeadingNumber(c.text), c.expected) << c.text;
    }
}

TEST(HeadingSpecTest, SplitsTitlesAtCommasAndWidthsAtSemicolons) {
    using H = ColumnHeading;
    const struct {
        const wchar_t* spec;
        // From the cases, a title runs up to the next ',' and its width segment runs to the next
        // ';', with LeadingNumber reading only its leading number. A title with no comma after it
        // is dropped, so a ';' met before a comma becomes part of the title, as in "A;B" and
        // ";Next".
        std::vector<ColumnHeading> expected;
    } cases[] = {
        {L"Process Name,70;Protocol,80;Local ip,90",
         {H{L"Process Name", 70}, H{L"Protocol", 80}, H{L"Local ip", 90}}},
        {L"", {}},
        {L"Name,70;Protocol", {H{L"Name", 70}}},  // a last title without a comma
        {L"Name", {}},
        {L"Name,70;", {H{L"Name", 70}}},  // a final ';'
        {L"Name,abc;Port,60", {H{L"Name", 0}, H{L"Port", 60}}},
        {L"Name,", {H{L"Name", 0}}},
        {L",40", {H{L"", 40}}},
        {L"A;B,50;C,60", {H{L"A;B", 50}, H{L"C", 60}}},  // a title may hold ';'
        {L"Name,70;;Next,5", {H{L"Name", 70}, H{L";Next", 5}}},
        {L"Name, 70 ;X,-5", {H{L"Name", 70}, H{L"X", -5}}},
        {L"Name,70,80;Y,1", {H{L"Name", 70}, H{L"Y", 1}}},  // the width stops at ','
        {L"Wide,99999999999", {H{L"Wide", INT_MAX}}},
    };
    for (const auto& c : cases) {
        const std::vector<ColumnHeading> columns = ParseHeadingsSpec(c.spec);
        // The sizes are asserted before the element loop, so a short result never indexes past
        // either vector.
        ASSERT_EQ(columns.size(), c.expected.size()) << c.spec;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].title, c.expected[i].title) << c.spec;
            EXPECT_EQ(columns[i].width, c.expected[i].width) << c.spec;
        }
    }
}

}  // namespace
}  // namespace tv
