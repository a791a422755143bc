// The language the program shows its texts in, chosen once per run.
#pragma once

#include <cstdint>
#include <string_view>

namespace tv {

enum class DisplayLanguage { kEnglish, kChinese };

// An explicit "cn" or "en" in the "Language" setting (trimmed, any case)
// decides; "auto" or anything else follows the system default locale, which
// gives Chinese for 2052 and English otherwise.
DisplayLanguage ResolveDisplayLanguage(std::wstring_view setting, std::uint32_t systemLcid);

}  // namespace tv
