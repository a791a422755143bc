// The resource script's pieces that windres reads: quoted strings and the
// icon file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "res/rc_script.h"
#include "res/resources.h"

namespace tv::res {
namespace {

// Each case pins one rule: doubled quotes, doubled backslashes, \n and \t escapes, a control
// character written as a backslash and three octal digits, non-ASCII text passed through as UTF-8
// bytes without escapes, and an ampersand left as it is.
TEST(RcScript, QuotesStringsAsTheResourceCompilerReadsThem) {
    const struct {
        std::wstring text;
        std::string quoted;
    } cases[] = {
        {L"Ok", "\"Ok\""},
        {L"", "\"\""},
        {L"say \"hi\"", "\"say \"\"hi\"\"\""},
        {L"C:\\dir", "\"C:\\\\dir\""},
        {L"a\nb\tc", "\"a\\nb\\tc\""},
        {std::wstring(L"x") + wchar_t(1), "\"x\\001\""},
        {L"宋体", "\"\xE5\xAE\x8B\xE4\xBD\x93\""},
        {L"About Tallyvane(&A)...", "\"About Tallyvane(&A)...\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RcQuoted(c.text), c.quoted);
    }
}

// Little-endian; the top byte is widened before its shift so that a value of 0x80 or more does not
// land in the sign bit of an int, and at() throws on a file that is too short.
std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}
std::uint16_t Read16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// Each image holds the drawn icon with its rows bottom up, and a clear mask.
TEST(RcScript, IconFileHoldsTheDrawnIconAtEachSize) {
    // 256 does not fit the entry's one-byte width, so it is stored as 0 (checked below).
    const std::vector<int> sizes = {16, 24, 48, 256};
    const std::vector<std::uint8_t> file = IconFile(sizes);
    // The icon directory header: reserved 0, type 1 for an icon, then the image count.
    ASSERT_EQ(Read16(file, 0), 0);
    ASSERT_EQ(Read16(file, 2), 1);
    ASSERT_EQ(Read16(file, 4), sizes.size());
    // Image data starts after the 6-byte header and one 16-byte entry per size: 6 + 16 * 4 = 70
    // here.
    std::size_t end = 6 + 16 * sizes.size();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const int size = sizes[i];
        const std::size_t entry = 6 + 16 * i;
        EXPECT_EQ(file[entry], size == 256 ? 0 : size);
        EXPECT_EQ(Read16(file, entry + 6), 32);
        const std::uint32_t length = Read32(file, entry + 8);
        const std::uint32_t offset = Read32(file, entry + 12);
        // Images follow one another in entry order with no gap.
        EXPECT_EQ(offset, end);
        end = offset + length;
        ASSERT_LE(end, file.size());
        // The image's 40-byte bitmap header: the height field covers the colour rows and the mask
        // rows, so it is twice the size.
        EXPECT_EQ(Read32(file, offset + 4), static_cast<std::uint32_t>(size));
        EXPECT_EQ(Read32(file, offset + 8), static_cast<std::uint32_t>(2 * size));
        // The mask has one bit per pixel, with rows padded to 4 bytes: 16 or 24 gives 4, 48 gives
        // 8, 256 gives 32.
        const std::size_t maskRow = (size + 31) / 32 * 4;
        // For 16 this is 40 + 1024 + 64 = 1128 bytes.
        ASSERT_EQ(length, 40 + size * size * 4 + maskRow * size);
        const std::vector<std::uint32_t> drawn = DrawApplicationIcon(size);
        int mismatched = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // File row size - 1 - y holds drawn row y; mismatches are counted so that a bad
                // image fails once, not once per pixel.
                const std::size_t at = offset + 40 + ((size - 1 - y) * size + x) * 4;
                mismatched += Read32(file, at) != drawn[y * size + x];
            }
        }
        EXPECT_EQ(mismatched, 0);
        for (std::size_t at = offset + 40 + size * size * 4; at < end; ++at) {
            ASSERT_EQ(file[at], 0) << "mask byte at " << at;
        }
    }
    // Nothing may follow the last image.
    EXPECT_EQ(end, file.size());
}

}  // namespace
}  // namespace tv::res
