/*
 * Tests the localisation chain from the system locale to translated text. LcidFromLocaleName maps
 * a POSIX locale name to a numeric locale id. ResolveDisplayLanguage combines the "Language"
 * setting with that id to pick Chinese or English. A Localizer built for that language maps table
 * keys to their Chinese text by exact match and returns anything else unchanged.
 */
#include "base/localize.h"

#include <gtest/gtest.h>

#include <string>

#include "base/display_language.h"
#include "base/locale_id.h"

namespace tv {
namespace {

// Only the territory decides among the Chinese ids, and text after '.' or '@' is ignored. Any
// other name, including a bare "zh", "C" and the empty name, gives 1033.
TEST(LocaleId, FromPosixLocaleNames) {
    struct Case {
        const char* name;
        std::uint32_t lcid;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", 2052},
        {"zh_CN", 2052},
        {"zh_TW.UTF-8", 1028},
        {"zh_HK", 3076},
        {"zh_SG.GB2312", 4100},
        {"en_US.UTF-8", 1033},
        {"de_DE.UTF-8@euro", 1033},
        {"C", 1033},
        {"POSIX", 1033},
        {"", 1033},
        {"zh", 1033},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LcidFromLocaleName(c.name), c.lcid) << c.name;
    }
}

// The setting is trimmed and compared without case. "cn" and "en" win over any locale, while
// "auto", "zh" and "" fall back to the locale id. In these rows only 2052 leads to Chinese, so
// 1028 under "auto" gives English.
TEST(DisplayLanguage, ExplicitSettingDecidesOtherwiseTheSystemLocale) {
    using L = DisplayLanguage;
    struct Case {
        const wchar_t* setting;
        std::uint32_t lcid;
        L expected;
    };
    const Case cases[] = {
        {L"cn", 1033, L::kChinese},   {L" CN\t", 1033, L::kChinese}, {L"en", 2052, L::kEnglish},
        {L"En ", 2052, L::kEnglish},  {L"auto", 2052, L::kChinese},  {L"AUTO", 1033, L::kEnglish},
        {L"auto", 1028, L::kEnglish}, {L"zh", 2052, L::kChinese},    {L"", 1033, L::kEnglish},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveDisplayLanguage(c.setting, c.lcid), c.expected)
            << std::wstring(c.setting).size() << " " << c.lcid;
    }
}

// Keys match exactly. "Down speed" and "Down Speed" are separate keys with different translations,
// and changed case, a trailing space or part of a key is returned untouched.
TEST(Localize, ChineseForTheTableKeysWithExactMatching) {
    const Localizer chinese(DisplayLanguage::kChinese);
    struct Case {
        const wchar_t* text;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"Down speed", L"下载速率"},
        {L"Down Speed", L"下行速率"},
        {L"Up speed", L"上载速率"},
        {L"Up Speed", L"上行速率"},
        {L"down speed", L"down speed"},  // no case folding
        {L"Exit ", L"Exit "},            // no trimming
        {L"Exit", L"退出"},
        {L"Tallyvane", L"互联网流量表"},
        {L"Show proccess infomation", L"显示进程互联网流量信息"},
        {L"Are you sure to kill the process:\"%s\"?", L"请确认要终止这个\"%s\"进程？"},
        {L"Kill process failed.Maybe the process was exited.",
         L"终止进程失败，可能这个进程已经退出了。"},
        {L"Maybe the process was exited.", L"Maybe the process was exited."},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chinese.Localize(c.text), c.shown) << std::wstring(c.text).size();
    }
}

TEST(Localize, EnglishReturnsEveryTextUnchanged) {
    const Localizer english(DisplayLanguage::kEnglish);
    for (const wchar_t* text : {L"Down speed", L"Information", L"Status", L"不在表中", L""}) {
        EXPECT_EQ(english.Localize(text), text);
    }
}

TEST(Localize, TheTableHasDistinctKeys) {
    // The table holds 70 entries, and no two of them share a key.
    EXPECT_EQ(LocalizeTableSize(), 70u);
    EXPECT_TRUE(LocalizeKeysAreUnique());
}

// With an explicit "cn", Chinese is used even for locale 1028, which would give English under
// "auto".
TEST(Localize, TheLanguageComesFromTheSettingOrTheSystemLocale) {
    // The run's localizer is built from the "Language" setting and the locale.
    EXPECT_EQ(Localizer(ResolveDisplayLanguage(L"auto", 2052)).Localize(L"Refresh"), L"刷新");
    EXPECT_EQ(Localizer(ResolveDisplayLanguage(L" EN ", 2052)).Localize(L"Refresh"), L"Refresh");
    EXPECT_EQ(Localizer(ResolveDisplayLanguage(L"cn", 1028)).Localize(L"Refresh"), L"刷新");
    EXPECT_EQ(Localizer(ResolveDisplayLanguage(L"auto", 1028)).Localize(L"Refresh"), L"Refresh");
}

}  // namespace
}  // namespace tv
