/*
 * Turns the "Language" setting and the system locale identifier into the display language: the
 * setting is trimmed and lower-cased, then matched against the two explicit codes.
 */
#include "base/display_language.h"

#include <cwctype>
#include <string>

#include "base/locale_id.h"

namespace tv {

DisplayLanguage ResolveDisplayLanguage(std::wstring_view setting, std::uint32_t systemLcid) {
    while (!setting.empty() && std::iswspace(static_cast<wint_t>(setting.front()))) {
        setting.remove_prefix(1);
    }
    while (!setting.empty() && std::iswspace(static_cast<wint_t>(setting.back()))) {
        setting.remove_suffix(1);
    }
    // Only ASCII A to Z are folded, so " EN " becomes "en" and matches; any other character stays
    // as it is and falls through to the locale.
    std::wstring lower(setting);
    for (wchar_t& c : lower) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c + 32);
        }
    }
    if (lower == L"cn") {
        return DisplayLanguage::kChinese;
    }
    if (lower == L"en") {
        return DisplayLanguage::kEnglish;
    }
    return systemLcid == kLcidChinesePrc ? DisplayLanguage::kChinese : DisplayLanguage::kEnglish;
}

}  // namespace tv
