/*
 * Checks ParseStoredColumnWidths against stored width blobs. A blob is a 32-bit count followed by
 * that many 32-bit widths, all little-endian. It is accepted only when the count equals the number
 * of headings and every width is present in full. Blob builds such inputs, and the table pairs
 * each one with the widths it should yield or with nullopt for a refusal.
 */
#include "controls/column_widths.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// Lays each field out as four bytes, lowest first. A negative field goes through uint32_t, so -1
// becomes FF FF FF FF.
std::vector<std::uint8_t> Blob(std::initializer_list<std::int32_t> fields) {
    std::vector<std::uint8_t> bytes;
    for (std::int32_t field : fields) {
        const auto value = static_cast<std::uint32_t>(field);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    return bytes;
}

TEST(ColumnWidthsTest, AcceptsOnlyACompleteBlobForTheHeadings) {
    // Extra bytes after the last width are tolerated, as the expected {60, 70} shows, while one
    // missing byte of the last width makes the blob fail.
    std::vector<std::uint8_t> trailing = Blob({2, 60, 70});
    trailing.push_back(0xAB);
    std::vector<std::uint8_t> truncated = Blob({3, 70, 80, 90});
    truncated.pop_back();
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int headingCount;
        // nullopt marks a blob that must be refused, whereas an empty vector is a valid result for
        // zero headings.
        std::optional<std::vector<int>> expected;
    } cases[] = {
        {"complete", Blob({3, 70, 80, 90}), 3, std::vector<int>{70, 80, 90}},
        {"negative and zero widths", Blob({2, -5, 0}), 2, std::vector<int>{-5, 0}},
        {"no headings", Blob({0}), 0, std::vector<int>{}},
        {"bytes after the last width", trailing, 2, std::vector<int>{60, 70}},
        {"empty", {}, 3, std::nullopt},
        {"count for other headings", Blob({2, 70, 80}), 3, std::nullopt},
        {"more widths than headings", Blob({4, 70, 80, 90, 100}), 3, std::nullopt},
        {"negative count", Blob({-1, 70}), 3, std::nullopt},
        {"last width cut short", truncated, 3, std::nullopt},
        {"widths missing", Blob({3, 70}), 3, std::nullopt},
        {"count cut short", {3, 0, 0}, 3, std::nullopt},
        {"huge count", Blob({0x7FFFFFFF, 1}), 0x7FFFFFFF, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseStoredColumnWidths(c.bytes.data(), c.bytes.size(), c.headingCount),
                  c.expected)
            << c.what;
    }
    // A null pointer with zero length is refused even for zero headings, unlike Blob({0}), which
    // yields an empty vector.
    EXPECT_EQ(ParseStoredColumnWidths(nullptr, 0, 0), std::nullopt);
}

TEST(ColumnWidthsTest, FieldsAreLittleEndianSigned32Bit) {
    // 0x1234 arrives as 34 12 00 00, and four FF bytes read as -1, which shows the fields are
    // signed.
    const std::uint8_t bytes[] = {0x02, 0, 0, 0, 0x34, 0x12, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ParseStoredColumnWidths(bytes, sizeof bytes, 2), (std::vector<int>{0x1234, -1}));
}

}  // namespace
}  // namespace tv
