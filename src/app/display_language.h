// The language the program shows its texts in, chosen once per run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tv {

enum class DisplayLanguage { kEnglish, kChinese };

// An explicit "cn" or "en" in the "Language" setting (trimmed, any case)
// decides; "auto" or anything else follows the system default locale, which
// gives Chinese for 2052 and English otherwise.
DisplayLanguage ResolveDisplayLanguage(std::wstring_view setting, std::uint32_t systemLcid);

// The language of this run: the settings record's "Language" resolved against
// the host's system default locale.
DisplayLanguage CurrentDisplayLanguage();

// For tests: forgets the language Localize chose (and its table), so the next
// call chooses again; a given language is used instead of the settings.
void ResetLocalizationForTesting(std::optional<DisplayLanguage> forced = std::nullopt);

}  // namespace tv
