// Fuzzes the reading of the shared log-level block (log/level_text.h): any
// bytes, as another process may leave them, give a level only when they hold a
// single digit 0..5 before the terminator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/wide_text.h"
#include "fuzz_check.h"
#include "log/level_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tv;
    const std::wstring text = DecodeLevelText(data, size);
    const int level = ParseLevel(text);

    // The UTF-16LE units before the first zero unit (or the end).
    std::size_t units = 0;
    bool surrogate = false;
    while (2 * units + 1 < size && (data[2 * units] | data[2 * units + 1]) != 0) {
        surrogate = surrogate || (data[2 * units + 1] & 0xF8) == 0xD8;
        ++units;
    }
    FUZZ_CHECK(text.find(L'\0') == std::wstring::npos);
    // The same units again, but for unpaired surrogates, which read as U+FFFD.
    std::string encoded;
    AppendUtf16Le(text, encoded);
    FUZZ_CHECK(encoded.size() == 2 * units);
    if (!surrogate) {
        FUZZ_CHECK(encoded.compare(0, encoded.size(), reinterpret_cast<const char*>(data),
                                   2 * units) == 0);
    }

    const bool oneDigit = units == 1 && data[0] >= '0' && data[0] <= '5' && data[1] == 0;
    FUZZ_CHECK(level == -1 || (level >= 0 && level <= 5));
    FUZZ_CHECK((level != -1) == oneDigit);
    FUZZ_CHECK(level == -1 || level == data[0] - '0');
    FUZZ_CHECK(oneDigit == (text.size() == 1 && text[0] >= L'0' && text[0] <= L'5'));

    FUZZ_CHECK(DecodeLevelText(nullptr, size).empty());
    return 0;
}
