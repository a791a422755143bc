#include "base/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "meter/sampling.h"
#include "process/byte_format.h"

namespace tv {
namespace {

// Switches the C library to a locale that writes a decimal comma, as the
// window toolkit does for a German user, and back at the end.
class CommaLocale {
  public:
    CommaLocale() : m_old(std::setlocale(LC_ALL, nullptr)) {
        m_ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
    bool ok() const { return m_ok; }

  private:
    std::string m_old;
    bool m_ok = false;
};

TEST(NumberText, PointsAndNoGroupingWhateverTheLocale) {
    CommaLocale comma;
    if (!comma.ok()) {
        GTEST_SKIP() << "skipped: the de_DE.UTF-8 locale is not installed (scripts/setup "
                        "generates it when run as root)";
    }
    ASSERT_EQ(std::to_string(1.5).find(','), 1u);  // the C library now writes commas
    struct Case {
        std::wstring shown;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {MeterSpeedText(1500.0f), L"1.500KB/S"},  {MeterSpeedText(2500000.0f), L"2.500MB/S"},
        {MeterSpeedText(999.6f), L"1000B/S"},     {FormatBytes(1536), L"1.536KB"},
        {FormatSpeed(1234567), L"1.235MB/S"},     {FixedText(-0.25, 3), L"-0.250"},
        {FixedText(123456789.0, 0), L"123456789"}, {FixedText(0.0005, 3), L"0.001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown, c.expected);
    }
    EXPECT_EQ(GeneralText(1500.25), "1500.25");
    EXPECT_EQ(GeneralText(0.1), "0.10000000000000001");
}

}  // namespace
}  // namespace tv
