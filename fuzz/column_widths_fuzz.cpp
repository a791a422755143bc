// Fuzzes the reading of a list's stored column widths (controls/column_widths.h):
// any bytes, as the profile may hold them, give widths only when they are a
// complete count-and-widths blob for the list's headings, and never make the
// parser read past their end (the sanitizers watch the exact-size input).
#include <cstddef>
#include <cstdint>

#include "controls/column_widths.h"
#include "fuzz_check.h"

namespace {

std::int32_t Field(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tv;
    const bool hasCount = size >= 4;
    const std::int32_t declared = hasCount ? Field(data) : 0;
    // The blob's own count, so that the widths get read, and counts of other lists.
    for (const int headingCount : {declared, declared ^ 1, 0, 7}) {
        const auto widths = ParseStoredColumnWidths(data, size, headingCount);
        const bool complete = hasCount && declared == headingCount && declared >= 0 &&
                              size >= 4 + 4 * static_cast<std::size_t>(declared);
        FUZZ_CHECK(widths.has_value() == complete);
        if (!widths) {
            continue;
        }
        FUZZ_CHECK(widths->size() == static_cast<std::size_t>(declared));
        for (std::size_t i = 0; i < widths->size(); ++i) {
            FUZZ_CHECK((*widths)[i] == Field(data + 4 + 4 * i));
        }
    }
    FUZZ_CHECK(!ParseStoredColumnWidths(nullptr, size, declared).has_value());
    return 0;
}
